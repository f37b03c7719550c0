"""The Troubleshooting check finds every notice text and misses no missing row."""
import contextlib
import io
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
import troubleshooting  # noqa: E402

SOURCES = {
    "src/a/plain.cpp": 'void f() { showNotice(titleError, "Plain text.", settingsHint); }\n',
    "src/a/joined.cpp": (
        "void f() {\n"
        "    showNotice(titleWarning,\n"
        '               "First half, "\n'
        "               /* a comment between */\n"
        '               "second half.",\n'
        "               settingsHint);\n"
        "}\n"),
    "src/b/choice.cpp": (
        "void f(int i) {\n"
        '    showNotice(titleError, i == 0 ? "The first (list)." : "The second, list.",\n'
        "               settingsHint);\n"
        "}\n"),
    "src/b/named.cpp": (
        'constexpr const char* tooLarge = "The text is too large.";\n'
        "void f() { showNotice(titleError, tooLarge, settingsHint); }\n"),
    "src/b/escapes.cpp": (
        'void f() { showNotice(titleWarning, "Needs \\"gpg.exe\\" and a \\\\ back\\x73lash.",'
        " settingsHint); }\n"),
    "src/c/ignored.cpp": (
        '// showNotice(titleError, "Only in a comment.", settingsHint);\n'
        'const char* s = "showNotice(titleError, \\"Only in a string.\\", hint)";\n'
        "void showNotice(const char* title, const char* text, const char* hint) {}\n"),
}

TEXTS = [
    "Plain text.",
    "First half, second half.",
    "The first (list).",
    "The second, list.",
    "The text is too large.",
    'Needs "gpg.exe" and a \\ backslash.',
]

ROWS = [
    '| "Plain text." | meaning | causes | do |',
    '| "First half, second half." | | | |',
    '| "The first (list)." / "The second, list." | | | |',
    '| "The text is too large." | | | |',
    '| "Needs "gpg.exe" and a \\ backslash." | | | |',
]


def document(title, rows):
    table = ["| Notice | What it means | Usual causes | What to do |", "|---|---|---|---|"] + rows
    return "\n".join([f"# {title}", "", "## Troubleshooting", "",
                      troubleshooting.BEGIN, *table, troubleshooting.END, "",
                      "## Later", ""])


class Tree:
    """A repository of a few files in a temporary folder."""

    def __init__(self, sources=SOURCES, guide_rows=ROWS):
        self.folder = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.folder.name)
        files = dict(sources)
        files["docs/user-guide.md"] = document("Guide", guide_rows)
        for name, text in files.items():
            path = self.root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")

    def run(self, *args):
        err = io.StringIO()
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
            code = troubleshooting.main(["--root", str(self.root), *args])
        return code, err.getvalue()

    def close(self):
        self.folder.cleanup()


class NoticeTexts(unittest.TestCase):
    def test_every_form_of_the_text_argument_is_read_and_nothing_else(self):
        tree = Tree()
        self.addCleanup(tree.close)
        found = troubleshooting.notices(tree.root)
        self.assertEqual(sorted(text for text, _ in found), sorted(TEXTS))
        self.assertIn(("First half, second half.", "src/a/joined.cpp:2"), found)

    def test_a_text_that_cannot_be_read_fails_with_the_place(self):
        cases = {
            "a function's result": 'void f() { showNotice(titleError, textOf(3), hint); }\n',
            "an unknown name": "void f() { showNotice(titleError, undefinedText, hint); }\n",
            "a raw literal": 'void f() { showNotice(titleError, R"(raw)", hint); }\n',
            "two arguments": 'void f() { showNotice(titleError, "Two."); }\n',
        }
        for name, source in cases.items():
            with self.subTest(name):
                tree = Tree(sources={"src/x.cpp": source})
                self.addCleanup(tree.close)
                code, err = tree.run()
                self.assertEqual(code, 1)
                self.assertIn("src/x.cpp:1", err)

    def test_sources_without_a_notice_fail_rather_than_pass_empty(self):
        tree = Tree(sources={"src/x.cpp": "int main() { return 0; }\n"})
        self.addCleanup(tree.close)
        code, err = tree.run()
        self.assertEqual(code, 1)
        self.assertIn("no showNotice call", err)


class Rows(unittest.TestCase):
    def test_a_complete_table_in_the_guide_alone_passes(self):
        tree = Tree()
        self.addCleanup(tree.close)
        self.assertEqual(tree.run(), (0, ""))

    def test_a_missing_row_names_the_text_and_its_source(self):
        cases = {
            "row removed": [r for r in ROWS if "too large" not in r],
            "only inside a longer quote": [r for r in ROWS if "too large" not in r]
            + ['| "Sorry: The text is too large." | | | |'],
            "only in another column": [r for r in ROWS if "too large" not in r]
            + ['| "Other." | "The text is too large." | | |'],
            "unquoted": [r for r in ROWS if "too large" not in r]
            + ["| The text is too large. | | | |"],
        }
        for name, rows in cases.items():
            with self.subTest(name):
                tree = Tree(guide_rows=rows)
                self.addCleanup(tree.close)
                code, err = tree.run()
                self.assertEqual(code, 1)
                self.assertIn('"The text is too large." (the notice of src/b/named.cpp:2)', err)
                self.assertNotIn("Plain text.", err)

    def test_a_table_outside_its_section_or_without_markers_fails(self):
        tree = Tree()
        self.addCleanup(tree.close)
        guide = tree.root / "docs/user-guide.md"
        text = guide.read_text(encoding="utf-8")
        guide.write_text(text.replace("## Troubleshooting", "## Problems"), encoding="utf-8")
        self.assertIn("not in the section ## Troubleshooting", tree.run()[1])
        guide.write_text(text.replace(troubleshooting.END, ""), encoding="utf-8")
        self.assertIn("are missing", tree.run()[1])


if __name__ == "__main__":
    unittest.main()
