#!/usr/bin/env bash
# The manuals render without a warning, and they and the bash completion know every command and
# option `ruvel --help` lists, and every encoding the command takes; every other program given has
# a manual of its name that shows and describes each option of its usage line.
#   manuals_test.sh RUVEL SOURCE_DIR [PROGRAM...]
set -euo pipefail
ruvel="$1" source="$2"
shift 2
man="$source/packaging/man"
export LC_ALL=C.UTF-8
status=0
problem() {
  echo "$*" >&2
  status=1
}

for page in "$man"/*.1; do
  warnings="$(groff -ww -man -Tutf8 -z "$page" 2>&1)"
  [ -z "$warnings" ] || problem "groff on $page: $warnings"
  warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || problem "man on $page: $warnings"
done

# shellcheck source=../completion/ruvel.bash
source "$source/packaging/completion/ruvel.bash"
# What completing the last of the given words offers, between spaces.
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _ruvel
  echo " ${COMPREPLY[*]} "
}

commands="$("$ruvel" --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 }')"
[ -n "$commands" ] || problem "ruvel --help lists no commands"
for command in $commands; do
  grep -q "^\.SS \"$command " "$man/ruvel.1" || problem "ruvel.1 has no section for $command"
  [[ "$(offers ruvel '')" == *" $command "* ]] || problem "completion does not offer $command"
  section="$(awk -v c="$command" '$0 ~ "^\\.SS \"" c " " { on = 1; next } /^\.S[SH] / { on = 0 } on' "$man/ruvel.1")"
  options="$(offers ruvel "$command" --)"
  for option in $("$ruvel" "$command" --help | grep -oE '^  (-[a-z],)?--[a-z-]+' | grep -oE -- '--[a-z-]+$'); do
    [ "$option" = --help ] && continue
    grep -qF -- "${option//-/\\-}" <<<"$section" || problem "ruvel.1 does not describe $command $option"
    [[ "$options" == *" $option "* ]] || problem "completion does not offer $command $option"
  done
done

# The encodings the command names when it refuses one are those completion offers.
refusal="$("$ruvel" info --encoding none /dev/null 2>&1 || true)"
taken="$(sed -n 's/.*takes one of: *\([^(]*\) (not.*/\1/p' <<<"$refusal" | xargs)"
[ -n "$taken" ] || problem "no encodings in: $refusal"
offered="$(offers ruvel info --encoding '' | xargs)"
[ "$taken" = "$offered" ] || problem "encodings: the command takes \"$taken\", completion offers \"$offered\""

# The other programs print their usage line when asked for help.
for program in "$@"; do
  name="$(basename "$program")"
  page="$man/$name.1"
  if [ ! -f "$page" ]; then
    problem "$name has no manual page"
    continue
  fi
  usage="$("$program" --help 2>&1 || true)"
  [[ "$usage" == "usage: $name "* ]] || problem "$name --help: $usage"
  synopsis="$(awk '/^\.SH SYNOPSIS/ { on = 1; next } /^\.SH / { on = 0 } on' "$page")"
  described="$(awk '/^\.SH OPTIONS/ { on = 1; next } /^\.SH / { on = 0 } on' "$page")"
  for option in $(head -1 <<<"$usage" | grep -oE -- '(^|[ [])-(-[a-z-]+|[a-z])' | grep -oE -- '-.*'); do
    escaped="${option//-/\\-}"
    grep -qF -- "$escaped" <<<"$synopsis" || problem "$name.1 does not show $option in its synopsis"
    grep -qF -- "$escaped" <<<"$described" || problem "$name.1 does not describe $option"
  done
done

# After a command, file names; a dash (standard input) is an ordinary argument.
cd "$source/examples"
[[ "$(offers ruvel preview or)" == *" orders.csv "* ]] || problem "completion does not offer file names"
# Where a column is expected, the file's column names, as `ruvel info --json` reads them.
[[ "$(offers "$ruvel" sort orders.csv '')" == " order_id date customer amount paid notes " ]] ||
  problem "completion does not offer sort's columns: $(offers "$ruvel" sort orders.csv '')"
[[ "$(offers "$ruvel" search orders.csv x --column am)" == " amount " ]] || problem "completion does not offer --column's columns"
[[ "$(offers "$ruvel" stats orders.csv --columns c)" == " customer " ]] || problem "completion does not offer --columns' columns"
[[ "$(offers "$ruvel" sort clients-fr.csv Sa)" == ' Salaire\ \(€\) ' ]] || problem "completion does not quote a column name"
exit $status
