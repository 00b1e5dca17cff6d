"""What README.md says about the client's command line and the local trial
run, checked against the program's and the script's own words: -P takes no
attachment files (only the older /COMPOSE form does), every option of
tools/run-local.sh is explained, --read among them, the trial's -R is the
script's, a trial mail's message opens as told (the README's command takes
the .zgf out of a mail laid out as the client sends it, and the script writes
the program it names), and a script learns how a failure shows and how to
give a password."""
import base64
import os
import re
import shlex
import subprocess
import sys
import tempfile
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

    def test_a_trial_mails_message_opens_as_told(self):
        told = re.search(r"\n    (python3 -c .*) build/local-run/mail/msg-1\.eml > (build/local-run/msg-1\.zgf)\n"
                         r"    build/local-run/client -D -i (\S+)\n", self.readme)
        self.assertIsNotNone(told, "README shows how to open a trial mail's message")
        self.assertEqual(told.group(2), told.group(3))
        self.assertIn('} > "$WORK/client"', read("tools/run-local.sh"))
        zgf = os.urandom(3000)
        encoded = base64.b64encode(zgf).decode()
        lines = "\r\n".join(encoded[i:i + 76] for i in range(0, len(encoded), 76))
        mail = ("From: Alice Example <alice@example.localhost>\r\nTo: alice@example.localhost\r\n"
                "Subject: Re: Sample message\r\nMIME-Version: 1.0\r\n"
                "Content-Type: multipart/mixed;\r\n    boundary=\"b1\"\r\n\r\n"
                "--b1\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                "Hello,\r\n\r\n\r\n--b1\r\nContent-Type: application/vnd.zovafy;\r\n name=\"zovafy_1_2.zgf\"\r\n"
                "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n"
                " filename=\"zovafy_1_2.zgf\";\r\n size=3000\r\n\r\n" + lines + "\r\n\r\n--b1--\r\n")
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "msg-1.eml")
            with open(path, "wb") as f:
                f.write(mail.encode())
            command = shlex.split(told.group(1))
            self.assertEqual(command[0], "python3")
            out = subprocess.run([sys.executable] + command[1:] + [path], stdout=subprocess.PIPE, check=True).stdout
        self.assertEqual(out, zgf)

    def test_the_second_terminal_gets_the_runs_display(self):
        """build/local-run/client as tools/run-local.sh writes it, run from
        shells with and without a display of their own."""
        writer = re.search(r"\n(write_client_script\(\) \{\n.*?\n\})\n", read("tools/run-local.sh"), re.S)
        self.assertIsNotNone(writer, "tools/run-local.sh writes the client script in write_client_script")
        told = paragraph_with(self.readme, "To read the message of such a mail")
        self.assertIn("carries the run's display", told)
        run_display = {"DISPLAY": ":77", "XAUTHORITY": "/tmp/xvfb-run.x y/Xauthority 'q'"}
        shown = 'for n in DISPLAY WAYLAND_DISPLAY XAUTHORITY HOME; do echo "$n=${!n-unset}"; done; echo "$*"\n'
        cases = [
            # (the run's environment, the shell's, what the client sees)
            ("run under xvfb-run, a shell without a display", run_display, {},
             {"DISPLAY": ":77", "WAYLAND_DISPLAY": "unset", "XAUTHORITY": run_display["XAUTHORITY"]}),
            ("a shell with a display of its own", run_display, {"DISPLAY": ":5", "XAUTHORITY": "/home/u/.Xauthority"},
             {"DISPLAY": ":5", "WAYLAND_DISPLAY": "unset", "XAUTHORITY": "/home/u/.Xauthority"}),
            ("a shell on Wayland", run_display, {"WAYLAND_DISPLAY": "wayland-1"},
             {"DISPLAY": "unset", "WAYLAND_DISPLAY": "wayland-1", "XAUTHORITY": "unset"}),
            ("a run on Wayland", {"WAYLAND_DISPLAY": "wayland-0"}, {},
             {"DISPLAY": "unset", "WAYLAND_DISPLAY": "wayland-0", "XAUTHORITY": "unset"}),
            ("a run without a display", {}, {}, {"DISPLAY": "unset", "WAYLAND_DISPLAY": "unset", "XAUTHORITY": "unset"}),
        ]
        for name, run, shell, seen in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                os.mkdir(os.path.join(work, "bin"))
                program = os.path.join(work, "bin", "zovafy_client")
                with open(program, "w") as f:
                    f.write("#!/usr/bin/env bash\n" + shown)
                os.chmod(program, 0o700)
                base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
                display = "1" if run.get("DISPLAY") or run.get("WAYLAND_DISPLAY") else "0"
                script = ("WORK=\"$1\"; display=" + display + "; run_env=(HOME=\"$WORK/home\")\n" +
                          writer.group(1) + "\nwrite_client_script\n")
                subprocess.run(["bash", "-c", script, "bash", work], env=dict(base, **run), check=True)
                out = subprocess.run([os.path.join(work, "client"), "-D", "-i", "msg 1.zgf"], env=dict(base, **shell),
                                     stdout=subprocess.PIPE, check=True, text=True).stdout
                expected = "".join("%s=%s\n" % (n, seen[n]) for n in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"))
                self.assertEqual(out, expected + "HOME=" + work + "/home\n-D -i msg 1.zgf\n")

    def test_the_trial_tells_where_replies_and_printouts_go(self):
        told = paragraph_with(self.readme, "To read the message of such a mail")
        self.assertIn('(tooltip "Reply using zovafy Client")', told)
        self.assertIn("sends through the trial's mail server", told)
        kept = paragraph_with(self.readme, "Everything of the run stays in `build/local-run/`")
        self.assertIn("printed PDFs land in `home/`", kept)

    def test_scripts_learn_how_a_failure_shows_and_how_to_give_a_password(self):
        start = self.readme.find("For scripts:")
        self.assertGreater(start, 0, "README has a word for scripts")
        section = " ".join(self.readme[start:self.readme.find("\n- ", start)].split())
        self.assertIn("the exit status is 0 after a failure as well", section)
        self.assertIn("tells success by the file the mode writes and reads standard error", section)
        self.assertIn("goes in as `-p -` with one line on standard input", section)


if __name__ == "__main__":
    unittest.main()
