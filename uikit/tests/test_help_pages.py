"""The help pages of the graphical tools: every help context that the code opens (a card's or a
pane's dialog id, a dialog's help context, the manager's contents) has its page in
resources/help, the build puts them where the tools look (help/ beside the programs), and each
page is a whole HTML page that names its window."""

import html.parser
import os
import re
import unittest

SOURCE = os.environ["BVK_SOURCE"]
BIN = os.environ["BVK_BIN"]
HELP = os.path.join(SOURCE, "resources", "help")
TOOLS = ("uikit", "admindlg", "applet", "groupmgr", "notifier")

# The places where a context id enters the help seam: the cards and the pane pass their dialog
# id, the dialogs set theirs, and the frame asks for its contents page.
CONTEXT_SITES = [
    re.compile(r"\bSetHelpContext\(([^;]*)\);"),
    re.compile(r"\bHelp\((\d+)\)"),
    re.compile(r"\b(?:AppletCard|RecordListCard|TPaneDialog)\((\d+)\b"),
]


def contexts_in_code():
    found = {}
    for tool in TOOLS:
        for folder, dirs, files in os.walk(os.path.join(SOURCE, tool)):
            dirs[:] = [d for d in dirs if d != "tests"]
            for name in files:
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for site in CONTEXT_SITES:
                    for match in site.finditer(text):
                        for number in re.findall(r"\b\d+\b", match.group(1)):
                            found.setdefault(int(number), os.path.relpath(path, SOURCE))
    return found


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags, self.title, self.heading, self._in = [], "", "", None

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self._in = tag

    def handle_endtag(self, tag):
        self._in = None

    def handle_data(self, data):
        if self._in == "title":
            self.title += data
        elif self._in == "h1":
            self.heading += data


class HelpPages(unittest.TestCase):
    def test_every_context_in_the_code_has_its_page(self):
        contexts = contexts_in_code()
        # The cards, the editors, the pane and dialogs of the manager, its contents.
        for known in (1010, 1020, 1040, 1050, 1070, 1080, 1500, 1600, 1700, 1900, 4500, 4600, 4700, 5000):
            self.assertIn(known, contexts)
        missing = {c: where for c, where in contexts.items()
                   if not os.path.isfile(os.path.join(HELP, "%d.html" % c))}
        self.assertEqual(missing, {}, "help contexts without a page (context: where it is named)")

    def test_the_build_puts_the_pages_beside_the_programs(self):
        for name in sorted(os.listdir(HELP)):
            with open(os.path.join(HELP, name), "rb") as a, open(os.path.join(BIN, "help", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_each_page_is_whole_and_its_links_lead_to_pages(self):
        for name in sorted(os.listdir(HELP)):
            self.assertRegex(name, r"^\d+\.html$")
            with open(os.path.join(HELP, name), encoding="utf-8") as f:
                text = f.read()
            page = Page()
            page.feed(text)
            self.assertTrue(text.startswith("<!DOCTYPE html>"), name)
            self.assertIn("dl", page.tags, name)
            self.assertTrue(page.heading and page.title.startswith(page.heading), name)
            for link in re.findall(r'href="([^"]+)"', text):
                self.assertTrue(os.path.isfile(os.path.join(HELP, link)), "%s links %s" % (name, link))


if __name__ == "__main__":
    unittest.main()
