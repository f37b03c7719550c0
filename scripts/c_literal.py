"""The text of a C++ string literal, for the scripts that read texts out of
the sources (the translation template, the troubleshooting check)."""
import re

ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "'": "'",
           "?": "?", "a": "\a", "b": "\b", "f": "\f", "v": "\v"}


def decode(literal, unknown=None):
    """The text of a plain narrow literal "..." (simple, hex and octal
    escapes). An escape it does not know stands for its character; unknown,
    when given, is called with that character first."""
    body = literal[literal.index('"') + 1:-1]
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        e = body[i + 1]
        if e == "x":
            m = re.match(r"[0-9A-Fa-f]+", body[i + 2:])
            out.append(chr(int(m.group(0), 16)))
            i += 2 + len(m.group(0))
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(chr(int(m.group(0), 8)))
            i += 1 + len(m.group(0))
        else:
            if e not in ESCAPES and unknown:
                unknown(e)
            out.append(ESCAPES.get(e, e))
            i += 2
    return "".join(out)
