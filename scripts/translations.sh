#!/usr/bin/env bash
# Makes the translation template lang/pellomar-template.txt from the sources:
# every text the plugin hands to the host's language pack, one entry each,
# sorted by the English text. The texts are
#   - the string literals (and the named text constants) handed to translate,
#     showNotice and addContactMenuItem in src/, and
#   - the caption and every control text of each dialog in src/ui/pellomar.rc,
#     which the host's "LangPack/TranslateDialog" translates.
# The format is described in docs/development.md, "Translations".
#
#   scripts/translations.sh          writes the template
#   scripts/translations.sh --check  fails (and shows the difference) when the
#                                    committed template is not what the sources give
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

case "${1:-}" in
"" | --check) ;;
*)
    echo "usage: scripts/translations.sh [--check]" >&2
    exit 2
    ;;
esac

exec python3 scripts/translations.py "$@"
