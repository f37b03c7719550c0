"""The layers check passes a tree that keeps to its layers and names every
include that does not."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
import layers  # noqa: E402

WHITEBOARD = f"""# A project

{layers.BEGIN}
```
app       the root
filters   the filters
base      the bottom
platform  the platform
```
{layers.END}
"""

GOOD = {
    "src/platform/io.h": "#pragma once\n#ifdef _WIN32\n#endif\n",
    "src/platform/io_win32.cpp": '#include "platform/io.h"\n',
    "src/platform/io_posix.cpp": '#include "platform/io.h"\n',
    "src/base/text.h": '#pragma once\n#include <cstddef>\n#include "platform/io.h"\n',
    "src/base/text.cpp": '#include "base/text.h"\n',
    "src/base/log.h": "#pragma once\n",
    "src/base/log.cpp": '#include "base/log.h"\n#include "base/text.h"\n',
    "src/filters/send.cpp": '#include "base/text.h"\n#include "platform/io.h"\n',
    "src/app/root.cpp": '#include "filters/send.h"\n#include "base/log.h"\n',
    "src/filters/send.h": "#pragma once\n",
}


def tree(files, whiteboard=WHITEBOARD):
    root = tempfile.TemporaryDirectory()
    base = pathlib.Path(root.name)
    (base / "README.md").write_text(whiteboard, encoding="utf-8")
    for name, text in files.items():
        path = base / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    return root


class LayersCheck(unittest.TestCase):
    def problems(self, files, whiteboard=WHITEBOARD):
        with tree(files, whiteboard) as root:
            return layers.check(pathlib.Path(root))

    def test_a_tree_that_keeps_to_its_layers_passes(self):
        self.assertEqual(self.problems(GOOD), [])

    def test_each_fault_is_named_by_its_include(self):
        cases = [
            ("an include from below to above",
             {"src/base/log.cpp": '#include "base/log.h"\n#include "filters/send.h"\n'},
             ['src/base/log.cpp: includes "filters/send.h": filters/ is above base/']),
            # A header and its sources are one file: text.cpp including log.h
            # while log.cpp includes text.h is a loop, as two headers are.
            ("a loop through the sources of two headers",
             {"src/base/text.cpp": '#include "base/text.h"\n#include "base/log.h"\n'},
             ['an include loop: src/base/log.cpp includes "base/text.h"; '
              'src/base/text.cpp includes "base/log.h"']),
            ("a loop between two files",
             {"src/base/log.h": '#pragma once\n#include "base/util.h"\n',
              "src/base/util.h": '#pragma once\n#include "base/log.h"\n'},
             ['an include loop: src/base/log.h includes "base/util.h"; '
              'src/base/util.h includes "base/log.h"']),
            ("a folder the whiteboard lacks",
             {"src/extra/x.cpp": '#include "base/log.h"\n'},
             ["src/extra/x.cpp: folder extra/ is not on the layers whiteboard"]),
            ("a conditional outside the platform",
             {"src/filters/send.cpp": "#if defined(X)\n#endif\n"},
             ["src/filters/send.cpp: a preprocessor conditional outside src/platform"]),
        ]
        for name, changed, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.problems({**GOOD, **changed}), expected)

    def test_no_whiteboard_is_a_failure(self):
        with self.assertRaises(layers.Failure):
            self.problems(GOOD, "# A project without layers\n")


if __name__ == "__main__":
    unittest.main()
