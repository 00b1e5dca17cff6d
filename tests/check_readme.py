"""What README.md says about the client's command line and the local trial
run, checked against the program's and the script's own words: -P takes no
attachment files (only the older /COMPOSE form does), every option of
tools/run-local.sh is explained, --read among them, the trial's -R is the
script's, and a script learns how a failure shows and how to give a
password."""
import os
import re
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def paragraph_with(text, needle):
    """The README list item or paragraph that holds the needle, on one line."""
    for block in re.split(r"\n(?=- |\n)", text):
        if needle in block:
            return " ".join(block.split())
    return ""


class Readme(unittest.TestCase):
    def setUp(self):
        self.readme = read("README.md")

    def test_compose_prefill_takes_no_files(self):
        item = paragraph_with(self.readme, "`-P` opens the compose window")
        self.assertTrue(item, "README describes -P")
        self.assertNotIn("and the files", item)
        self.assertIn("takes no attachment files", item)
        self.assertIn("/COMPOSE", item)

    def test_every_option_of_the_local_run_is_explained(self):
        usage = re.search(r'usage: tools/run-local\.sh ([^"]*)"', read("tools/run-local.sh"))
        self.assertIsNotNone(usage)
        options = re.findall(r"--[a-z-]+", usage.group(1))
        self.assertIn("--read", options)
        for option in options:
            self.assertIn("`" + option + "`", self.readme, option)

    def test_the_local_trial_asks_for_the_state_of_its_message(self):
        self.assertRegex(read("tools/run-local.sh"), r'zovafy_client" -R -i "\$IDS" -o ')
        item = paragraph_with(self.readme, "without one (or with `--cli`)")
        self.assertIn("(`-R` with the transaction ids of the file name", item)

    def test_scripts_learn_how_a_failure_shows_and_how_to_give_a_password(self):
        start = self.readme.find("For scripts:")
        self.assertGreater(start, 0, "README has a word for scripts")
        section = " ".join(self.readme[start:self.readme.find("\n- ", start)].split())
        self.assertIn("the exit status is 0 after a failure as well", section)
        self.assertIn("tells success by the file the mode writes and reads standard error", section)
        self.assertIn("goes in as `-p -` with one line on standard input", section)


if __name__ == "__main__":
    unittest.main()
