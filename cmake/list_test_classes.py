"""Lists the unittest classes of test modules for CTest, one "<module> <Class>" a line.

    list_test_classes.py <folder> <module>...

A class is listed when it is defined in the module itself (not imported into it) and holds at
least one test, in the order of the module. A module that cannot be imported, or that takes over
its own loading (load_tests), lists nothing: it then runs whole as one case, and fails there if
it is broken. Why a module does not import goes to standard error.
"""

import sys
import traceback
import unittest


def classes(module):
    loader = unittest.TestLoader()
    for value in vars(module).values():
        if (isinstance(value, type) and issubclass(value, unittest.TestCase)
                and value.__module__ == module.__name__
                and loader.loadTestsFromTestCase(value).countTestCases() > 0):
            yield value.__name__


def main(folder, names):
    sys.path.insert(0, folder)
    sys.dont_write_bytecode = True
    for name in names:
        try:
            module = __import__(name)
        except BaseException:  # noqa: BLE001 - any failure leaves the module whole
            print("%s does not import:\n%s" % (name, traceback.format_exc()), file=sys.stderr)
            continue
        if hasattr(module, "load_tests"):
            continue
        for cls in classes(module):
            print(name, cls)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
