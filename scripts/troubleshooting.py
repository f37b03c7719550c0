#!/usr/bin/env python3
"""Keeps the Troubleshooting table of the user's guide complete.

    troubleshooting.py [--root DIR]   check

The table lives in docs/user-guide.md alone, between the lines
"<!-- troubleshooting: begin -->" and "<!-- troubleshooting: end -->" inside
its "## Troubleshooting" section. The check fails when a notice text of the
plugin (the text argument of every showNotice call in src/, a string literal
or a constant defined as one) has no table row whose first cell quotes it
whole, in double quotes.
"""
import argparse
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from c_literal import decode  # noqa: E402

BEGIN = "<!-- troubleshooting: begin -->"
END = "<!-- troubleshooting: end -->"
GUIDE = "docs/user-guide.md"
SOURCE_SUFFIXES = (".cpp", ".h")


class Failure(Exception):
    pass


# --- reading the sources ---------------------------------------------------------

TOKEN = re.compile(
    r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|[uUL])?R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)")
  | (?P<string>(?:u8|[uUL])?"(?:[^"\\\n]|\\.)*")
  | (?P<char>'(?:[^'\\\n]|\\.)*')
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<space>\s+)
  | (?P<punct>::|.)
    """,
    re.VERBOSE | re.DOTALL,
)



def tokens(text):
    """(kind, value, line) for each token; comments and blanks dropped."""
    line = 1
    for m in TOKEN.finditer(text):
        kind = m.lastgroup if m.lastgroup != "delim" else "raw"
        if m.group("raw") is not None:
            kind = "raw"
        value = m.group(0)
        if kind not in ("comment", "space"):
            yield kind, value, line
        line += value.count("\n")


def literal_groups(toks):
    """Adjacent string literals joined, as the compiler joins them."""
    groups, current = [], None
    for kind, value, _ in toks:
        if kind == "string":
            current = (current or "") + decode(value)
        else:
            if current is not None:
                groups.append(current)
            current = None
    if current is not None:
        groups.append(current)
    return groups


def arguments(toks, start):
    """The argument token lists of the call whose "(" is toks[start]."""
    args, current, depth = [], [], 0
    for i in range(start, len(toks)):
        kind, value, _ = toks[i]
        if kind == "punct" and value in "([{":
            depth += 1
            if depth == 1:
                continue
        elif kind == "punct" and value in ")]}":
            depth -= 1
            if depth == 0:
                args.append(current)
                return args
        elif kind == "punct" and value == "," and depth == 1:
            args.append(current)
            current = []
            continue
        current.append(toks[i])
    raise Failure("a showNotice call is not closed")


def constants(files):
    """NAME -> text for every `NAME = "literal"...` (also NAME[] = ...) in the sources."""
    found = {}
    for toks in files.values():
        for i, (kind, value, _) in enumerate(toks):
            if kind != "ident":
                continue
            j = i + 1
            if j + 1 < len(toks) and toks[j][1] == "[" and toks[j + 1][1] == "]":
                j += 2
            if j < len(toks) and toks[j][1] == "=":
                rest = []
                for tok in toks[j + 1:]:
                    if tok[0] != "string":
                        break
                    rest.append(tok)
                if rest:
                    found.setdefault(value, literal_groups(rest)[0])
    return found


def notices(root):
    """[(text, "file:line")] of every notice the sources show, in file order."""
    files = {}
    for path in sorted(pathlib.Path(root, "src").rglob("*")):
        if path.suffix in SOURCE_SUFFIXES and path.is_file():
            rel = path.relative_to(root).as_posix()
            files[rel] = list(tokens(path.read_text(encoding="utf-8", errors="replace")))
    named = None
    result = []
    for rel, toks in files.items():
        for i, (kind, value, line) in enumerate(toks):
            if kind != "ident" or value != "showNotice":
                continue
            if i + 1 >= len(toks) or toks[i + 1][1] != "(":
                continue
            if i > 0 and toks[i - 1][1] == "void":
                continue  # its declaration or definition
            where = f"{rel}:{line}"
            args = arguments(toks, i + 1)
            if len(args) not in (3, 4):
                raise Failure(
                    f"{where}: showNotice takes three arguments (four with gpg's words), "
                    f"here {len(args)}")
            text_arg = args[1]
            if any(kind == "raw" for kind, _, _ in text_arg):
                raise Failure(f"{where}: write the notice text as a plain string literal")
            texts = literal_groups(text_arg)
            if not texts:
                if named is None:
                    named = constants(files)
                if len(text_arg) == 1 and text_arg[0][0] == "ident" and text_arg[0][1] in named:
                    texts = [named[text_arg[0][1]]]
                else:
                    shown = " ".join(value for _, value, _ in text_arg)
                    raise Failure(
                        f"{where}: cannot tell the notice text from `{shown}`; pass a string "
                        "literal or a constant defined as one")
            result.extend((text, where) for text in texts)
    if not result:
        raise Failure("no showNotice call found in src/")
    return result


# --- reading the documents ---------------------------------------------------------

def block(path):
    """The lines of the document, and the indexes of the two markers."""
    text = path.read_text(encoding="utf-8")
    lines = text.split("\n")
    try:
        begin = lines.index(BEGIN)
        end = lines.index(END, begin)
    except ValueError:
        raise Failure(f"{path.name}: the lines {BEGIN} and {END} are missing")
    headings = [line for line in lines[:begin] if line.startswith("## ")]
    if not headings or headings[-1] != "## Troubleshooting":
        raise Failure(f"{path.name}: the table is not in the section ## Troubleshooting")
    return lines, begin, end


def first_cells(lines):
    """The first cell of every table row, with \\| read as |."""
    cells = []
    for line in lines:
        stripped = line.strip()
        if not stripped.startswith("|") or re.fullmatch(r"\|[\s:|-]*", stripped):
            continue
        parts = re.split(r"(?<!\\)\|", stripped)
        cells.append(parts[1].strip().replace("\\|", "|"))
    return cells


def check(root):
    """A list of problems, empty when all is well."""
    root = pathlib.Path(root)
    problems = []
    guide_lines, begin, end = block(root / GUIDE)
    cells = first_cells(guide_lines[begin + 1:end])
    for text, where in notices(root):
        if not any(f'"{text}"' in cell for cell in cells):
            problems.append(f'{GUIDE}: no Troubleshooting row quotes "{text}" (the notice of {where})')
    return problems


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=pathlib.Path(__file__).resolve().parent.parent)
    args = parser.parse_args(argv)
    try:
        problems = check(args.root)
    except Failure as failure:
        print(f"troubleshooting: {failure}", file=sys.stderr)
        return 1
    for problem in problems:
        print(f"troubleshooting: {problem}", file=sys.stderr)
    if problems:
        return 1
    print(f"troubleshooting: every notice has its row in {GUIDE}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
