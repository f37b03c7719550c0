#!/usr/bin/env python3
# Makes the translation template lang/pellomar-template.txt from the sources;
# run through scripts/translations.sh (see there and docs/development.md, "Translations").
# Runs from the top of the tree.
import difflib
import os
import re
import sys

sys.path.insert(0, os.path.join(os.getcwd(), "scripts"))
from c_literal import decode as c_text  # noqa: E402

TEMPLATE = "lang/pellomar-template.txt"
RESOURCE = "src/ui/pellomar.rc"
VERSION = "src/app/version.h"

# The functions whose text arguments reach the language pack, and which of
# their arguments (by position) do. Add a function here when it forwards a text
# of its caller to translate.
FORWARDERS = {
    "translate": [0],
    "showNotice": [0, 1, 2],
    "addContactMenuItem": [1],
}

errors = []


def fail(where, message):
    errors.append(f"{where}: {message}")


# --- C++ -------------------------------------------------------------------------

TOKEN = re.compile(
    r"""
    (?P<preproc>^[ \t]*\#(?:[^\n\\]|\\.)*)
  | (?P<space>[ \t\r\f\v]+|\n)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*")
  | (?P<char>(?:u8|u|U|L)?'(?:[^'\\\n]|\\.)*')
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<number>\.?\d(?:[\w.']|[eEpP][+-])*)
  | (?P<punct>::|->|&&|\|\||[-+*/%<>=!&|^]=|<<|>>|.)
    """,
    re.VERBOSE | re.DOTALL | re.MULTILINE,
)

def c_literal(token, where):
    if not token.startswith('"'):
        fail(where, f"a text for the language pack must be a plain narrow literal: {token}")
        return ""
    return c_text(token, lambda e: fail(where, f"unknown escape \\{e}"))


def tokens(path):
    text = open(path, encoding="utf-8").read()
    line = 1
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        if kind not in ("space", "comment", "preproc"):
            yield kind, m.group(kind), line
        line += m.group(0).count("\n")


def texts_of(argument, constants, path):
    """The texts of one argument: each run of adjacent literals is one text,
    an identifier that names a text constant stands for its text."""
    found, run = [], None
    for kind, value, line in argument + [("end", "", 0)]:
        if kind == "string":
            part = c_literal(value, f"{path}:{line}")
            run = part if run is None else run + part
            continue
        if run is not None:
            found.append(run)
            run = None
        if kind == "ident" and value in constants:
            found.append(constants[value])
    return found


def scan_cpp(files):
    streams = {path: list(tokens(path)) for path in files}

    # Named text constants: const ... char ... IDENT = "..." "..." ; a name
    # defined as two different texts stands for none.
    constants, ambiguous = {}, set()
    for path, toks in streams.items():
        for i, (kind, value, line) in enumerate(toks):
            if kind != "ident" or i + 2 >= len(toks) or toks[i + 1][1] != "=":
                continue
            j, parts = i + 2, []
            while j < len(toks) and toks[j][0] == "string":
                parts.append(c_literal(toks[j][1], f"{path}:{toks[j][2]}"))
                j += 1
            if not parts or j >= len(toks) or toks[j][1] != ";":
                continue
            k = i
            while k > 0 and toks[k - 1][1] not in (";", "{", "}", "("):
                k -= 1
            qualifiers = {t[1] for t in toks[k:i]}
            if not qualifiers & {"const", "constexpr"} or "char" not in qualifiers:
                continue
            text = "".join(parts)
            if value in constants and constants[value] != text:
                ambiguous.add(value)
            constants[value] = text
    for value in ambiguous:
        del constants[value]

    texts = {}
    for path, toks in streams.items():
        for i, (kind, value, line) in enumerate(toks):
            if kind != "ident" or value not in FORWARDERS:
                continue
            if i + 1 >= len(toks) or toks[i + 1][1] != "(":
                continue
            # The arguments up to the matching parenthesis, split at the
            # commas of the outermost level.
            args, current, depth, j = [], [], 0, i + 1
            while j < len(toks):
                tok = toks[j]
                if tok[1] in "([{":
                    depth += 1
                    if depth == 1:
                        j += 1
                        continue
                elif tok[1] in ")]}":
                    depth -= 1
                    if depth == 0:
                        break
                if depth == 1 and tok[1] == ",":
                    args.append(current)
                    current = []
                else:
                    current.append(tok)
                j += 1
            args.append(current)
            for position in FORWARDERS[value]:
                if position < len(args):
                    for text in texts_of(args[position], constants, path):
                        texts.setdefault(text, set()).add(path)
    return texts


# --- the resource script -------------------------------------------------------------

WITH_TEXT = {"LTEXT", "RTEXT", "CTEXT", "PUSHBUTTON", "DEFPUSHBUTTON", "PUSHBOX", "GROUPBOX",
             "CHECKBOX", "AUTOCHECKBOX", "STATE3", "AUTO3STATE", "RADIOBUTTON",
             "AUTORADIOBUTTON", "CONTROL"}
WITHOUT_TEXT = {"EDITTEXT", "COMBOBOX", "LISTBOX", "SCROLLBAR"}
RC_STRING = re.compile(r'"((?:[^"]|"")*)"')


def rc_literal(body, where):
    body = body.replace('""', '"')
    return c_literal('"' + body.replace('"', '\\"') + '"', where)


def scan_rc(path):
    texts, dialog, inside, continued = {}, None, False, False
    for number, raw in enumerate(open(path, encoding="utf-8"), 1):
        where = f"{path}:{number}"
        line = re.sub(r"//.*", "", raw).strip()
        if not line:
            continue
        # A statement goes on in the next line after a comma or a bar.
        continuation, continued = continued, line.endswith((",", "|"))
        if continuation:
            continue
        words = line.split()
        if len(words) > 1 and words[1] in ("DIALOG", "DIALOGEX"):
            dialog, inside = words[0], False
            continue
        if words[0] in ("MENU", "MENUEX", "STRINGTABLE") or (len(words) > 1 and words[1] in ("MENU", "MENUEX")):
            fail(where, "menus and string tables are not read; their texts would be missing")
            continue
        if words[0] == "BEGIN":
            inside = dialog is not None
            continue
        if words[0] == "END":
            dialog, inside = None, False
            continue
        keyword = words[0].rstrip(",")
        text = None
        if dialog and not inside and keyword == "CAPTION":
            text = RC_STRING.search(line)
        elif inside and keyword in WITH_TEXT:
            text = RC_STRING.search(line)
            if text is None:
                fail(where, f"{keyword} without a text")
        elif inside and keyword not in WITHOUT_TEXT and re.fullmatch(r"[A-Z][A-Z0-9_]*", keyword):
            fail(where, f"control {keyword} is not known to this script")
        if text is not None:
            value = rc_literal(text.group(1), where)
            if value:
                texts.setdefault(value, set()).add(f"{path}: {dialog}")
    return texts


# --- the template ------------------------------------------------------------------------

def escaped(text):
    return (text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n")
            .replace("\t", "\\t"))


def version():
    text = open(VERSION).read()
    parts = []
    for part in ("MAJOR", "MINOR", "PATCH", "BUILD"):
        m = re.search(r'#define\s+PELLOMAR_VERSION_' + part + r'\s+([0-9]{1,3})\s*$', text, re.M)
        if not m:
            fail(VERSION, "PELLOMAR_VERSION_" + part + " not found")
            return "?"
        parts.append(m.group(1))
    return ".".join(parts)


def template():
    sources = []
    for folder, _, names in os.walk("src"):
        sources += [os.path.join(folder, n) for n in names if n.endswith((".cpp", ".h"))]
    texts = scan_cpp(sorted(sources))
    for text, where in scan_rc(RESOURCE).items():
        texts.setdefault(text, set()).update(where)

    lines = [
        "; The translation template of the Pellomar Plugin: every text the plugin hands to",
        "; the messenger's language pack. Made by scripts/translations.sh from the sources;",
        "; do not edit it, run the script again after a text changes in the sources.",
        ";",
        "; To translate: copy this file to pellomar-<language>.txt, fill in the header",
        "; (Language, Locale, Codepage) and write each translation on the empty line below",
        "; its English text, in the code page named by Codepage, and store the file in",
        "; that code page. In both lines \\r, \\n, \\t and \\\\ stand for a carriage return,",
        "; a line feed, a tab and a backslash. A line beginning with ; is a comment; the",
        "; comment above each entry names where the plugin uses the text. More in",
        "; docs/development.md, \"Translations\".",
        "Language:",
        "Locale:",
        "Codepage:",
        f"Plugin: Pellomar Plugin {version()}",
    ]
    for text in sorted(texts):
        if text != text.strip() or any(ord(c) < 0x20 and c not in "\r\n\t" for c in text):
            fail(", ".join(sorted(texts[text])), f"text with outer blanks or control characters: {text!r}")
        if any(ord(c) > 0x7E for c in text):
            fail(", ".join(sorted(texts[text])), f"an English text must be plain ASCII: {text!r}")
        lines += ["", "; " + ", ".join(sorted(texts[text])), f"[{escaped(text)}]", ""]
    return "".join(line + "\r\n" for line in lines).encode("ascii", "replace"), len(texts)


made, count = template()
if errors:
    print("\n".join("translations: " + e for e in errors), file=sys.stderr)
    sys.exit(1)

if sys.argv[1:] == ["--check"]:
    try:
        committed = open(TEMPLATE, "rb").read()
    except FileNotFoundError:
        committed = b""
    if committed != made:
        diff = difflib.unified_diff(
            committed.decode("ascii", "replace").splitlines(),
            made.decode("ascii").splitlines(),
            TEMPLATE + " (committed)", TEMPLATE + " (from the sources)", lineterm="")
        print("\n".join(diff), file=sys.stderr)
        print(f"translations: {TEMPLATE} differs from the sources; run scripts/translations.sh "
              "and bring the translations up to date", file=sys.stderr)
        sys.exit(1)
    print(f"translations: {TEMPLATE} matches the sources")
else:
    os.makedirs(os.path.dirname(TEMPLATE), exist_ok=True)
    open(TEMPLATE, "wb").write(made)
    print(f"translations: wrote {TEMPLATE} ({count} texts)")
