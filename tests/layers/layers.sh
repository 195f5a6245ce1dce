#!/usr/bin/env bash
# The folders stand in layers, and each uses only the folders beneath it: a file that includes a
# header of a folder above its own, or of a folder beside it, fails this test. The core and the
# CLI include no Qt.
#   layers.sh SOURCE-DIR
set -uo pipefail
cd "$1" || exit 1

# Bottom to top; folders on one line are beside each other and may not use one another.
layers=(
  "seal fileio"
  "text cli"
  "forms"
  "results"
  "commands"
  "app"
)
declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done
# quietvault-cli stands on the core alone, whatever lies between.
allowed_cli="seal fileio cli"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for folder in "${!rank[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r line; do
    file=${line%%:*}
    header=$(sed -E 's/^[^"]*"([^"]+)".*/\1/' <<< "${line#*:}")
    # A path that climbs out of the file's folder names the folder it lands in.
    if [[ "$header" == ../* || "$header" == */../* ]]; then
      header=$(realpath -m --relative-to=. "$(dirname "$file")/$header")
    fi
    used=${header%%/*}
    [ "$used" = "$header" ] && continue  # beside the file itself
    [ -n "${rank[$used]+x}" ] || continue  # a generated header, or one outside the layers
    [ "$used" = "$folder" ] && continue
    if [ "$folder" = cli ]; then
      [[ " $allowed_cli " == *" $used "* ]] || fail "$file includes $header: quietvault-cli uses only the core"
      continue
    fi
    [ "${rank[$used]}" -lt "${rank[$folder]}" ] || fail "$file includes $header: $used/ is not beneath $folder/"
  done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder" --include='*.cpp' --include='*.h')
done

for folder in seal fileio cli; do
  while IFS= read -r line; do
    fail "${line%%:*} includes Qt (${line#*:}): $folder/ is built without it"
  done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$folder" --include='*.cpp' --include='*.h')
done

[ $failures -eq 0 ] || exit 1
echo ok
