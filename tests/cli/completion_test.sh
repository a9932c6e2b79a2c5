#!/usr/bin/env bash
# The bash completion of pdx, called as bash calls it (COMP_WORDS, COMP_CWORD) with the pdx of
# this build first on PATH: table names after an alias, aliases where an alias goes, and each
# folder once. Usage: completion_test.sh PDX_BINARY COMPLETION_FILE
set -uo pipefail
pdx_bin=$1
completion=$2
if [ ! -r /usr/share/bash-completion/bash_completion ]; then
  echo "bash-completion is not installed" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/tables/Sub" "$work/other"
ln -s "$pdx_bin" "$work/bin/pdx"
cat > "$work/aliases.ini" <<INI
[DEMO]
PATH=$work/tables
[PELMORA]
PATH=$work/other
[Private files]
PATH=$work/other
INI
export PATH="$work/bin:$PATH" PDXSCRIBE_ALIASES="$work/aliases.ini"
cat > "$work/t.json" <<'JSON'
{"table": "Parts", "fields": [{"name": "A", "type": "ftInteger"}]}
JSON
pdx create --definition "$work/t.json" "$work/tables" >/dev/null
sed 's/Parts/Pieces/' "$work/t.json" > "$work/u.json"
pdx create --definition "$work/u.json" "$work/tables" >/dev/null
cd "$work"

# shellcheck disable=SC1090,SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$completion"

failures=0
# complete "WORDS..." EXPECTED: the completions of the last word, sorted, one a line.
complete_is() {
  local line=$1 expected=$2
  read -r -a COMP_WORDS <<< "$line"
  [[ "$line" == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _pdx pdx "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort)
  if [ "$got" != "$(printf '%s' "$expected" | sort)" ]; then
    echo "FAIL: '$line': got [$got], expected [$expected]"
    failures=$((failures + 1))
  fi
}

complete_is "pdx listing DEMO P" $'Parts\nPieces'
complete_is "pdx describe demo Pa" "Parts"
complete_is "pdx listing P" $'PELMORA\nPrivate files'
complete_is "pdx tables D" "DEMO"
complete_is "pdx alias remove PE" "PELMORA"
complete_is "pdx alias s" "show"
complete_is "pdx create --definition t.json t" "tables"
complete_is "pdx listing ta" "tables"
complete_is "pdx listing tables/" $'tables/Parts.DB\ntables/Pieces.DB\ntables/Sub'
complete_is "pdx listing --all tables/" "tables/Sub"
complete_is "pdx --aliases $work/aliases.ini listing DEMO Pi" "Pieces"
complete_is "pdx al" $'alias\naliases'

if [ "$failures" -ne 0 ]; then
  echo "$failures completion cases failed"
  exit 1
fi
echo "every completion case passed"
