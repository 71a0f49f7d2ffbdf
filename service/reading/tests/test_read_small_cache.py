"""The reader commands with no room in the caches (CacheMemory 0: each cache keeps only the entry
in use): every answer as with the default, every lookup from the files."""

import unittest

import newsfixture
import test_read_articles
import test_read_lists


class SmallCacheSelectionTest(test_read_articles.SelectionTest):
    settings = {"CacheMemory": 0}


class SmallCacheListTest(test_read_lists.ListTest):
    settings = {"CacheMemory": 0}


class SmallCacheGroupWalkTest(newsfixture.SharedReaderTestCase):
    """Readers moving between groups on several connections at once, each command answered as a
    fresh lookup would answer it."""

    settings = {"CacheMemory": 0}

    def test_connections_moving_between_groups(self):
        groups = [("comp.lang.c", "211 4 1 7 comp.lang.c"), ("alt.test", None), ("comp", None)]
        with self.session() as first:
            expected = {g: first.command("GROUP " + g) for g, _ in groups}
        self.assertEqual(expected["comp.lang.c"], groups[0][1])
        sessions = [self.session() for _ in range(3)]
        try:
            for round in range(5):
                for i, c in enumerate(sessions):
                    group = groups[(round + i) % len(groups)][0]
                    self.assertEqual(c.command("GROUP " + group), expected[group])
                    listed = c.command("LISTGROUP")
                    self.assertTrue(listed.startswith("211"), listed)
                    numbers = c.until_dot()
                    self.assertEqual(len(numbers), int(expected[group].split()[1]))
                    if numbers:
                        self.assertTrue(c.command("STAT " + numbers[-1]).startswith("223 " + numbers[-1]))
                        self.assertTrue(c.command("NEXT").startswith("421"))
                        if len(numbers) > 1:
                            self.assertTrue(c.command("LAST").startswith("223 " + numbers[-2]))
        finally:
            for c in sessions:
                c.close()


if __name__ == "__main__":
    unittest.main()
