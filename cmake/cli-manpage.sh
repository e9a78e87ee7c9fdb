#!/bin/sh
# Writes the manual page of quillrake-cli from what the program itself prints for --help and
# for each subcommand's --help, so that the page never lags behind the options.
# Usage: cli-manpage.sh CLI OUT VERSION
set -eu
cli=$1
out=$2
version=$3

# Turns one --help text (on standard input) into man markup: the description line, then each
# "Positionals:"/"Options:"/"Subcommands:" list as tagged paragraphs and the closing text as
# paragraphs. The usage line goes to the synopsis instead.
format_help() {
  awk -v prog="$cli" '
    function esc(s) {
      gsub(/\\/, "\\e", s)
      gsub(/-/, "\\-", s)
      if (s ~ /^[.\047]/) s = "\\&" s
      return s
    }
    # An option line: the option in bold, its value type after it, then its description.
    function flush() {
      if (term == "") return
      n = index(term, " ")
      if (n == 0) print ".TP\n\\fB" esc(term) "\\fR"
      else print ".TP\n\\fB" esc(substr(term, 1, n - 1)) "\\fR " esc(substr(term, n + 1))
      print (desc == "" ? "\\&" : esc(desc))
      term = ""; desc = ""
    }
    NR == 1 { print esc($0); next }
    /^Usage: / { next }
    /^$/ { flush(); next }
    /^[A-Z][A-Za-z]*:$/ { flush(); print ".PP\n\\fI" esc($0) "\\fR"; next }
    /^                              / { sub(/^ +/, ""); desc = (desc == "" ? $0 : desc " " $0); next }
    /^  [^ ]/ {
      flush()
      line = substr($0, 3)
      if (match(line, /  +/)) { term = substr(line, 1, RSTART - 1); desc = substr(line, RSTART + RLENGTH) }
      else { term = line; desc = "" }
      next
    }
    { flush(); print ".PP\n" esc($0) }
    END { flush() }'
}

# The usage line of one --help text, named as the installed program.
usage_line() {
  awk -v prog="$cli" '/^Usage: / {
      s = substr($0, 8)
      if (index(s, prog) == 1) s = "quillrake-cli" substr(s, length(prog) + 1)
      gsub(/\\/, "\\e", s); gsub(/-/, "\\-", s)
      print s; exit }'
}

commands=$("$cli" --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 }')
if [ -z "$commands" ]; then
  echo "cli-manpage.sh: $cli --help lists no subcommands" >&2
  exit 1
fi
summary=$("$cli" --help | sed -n '1s/^quillrake-cli: //p' | sed 's/-/\\-/g')

tmp="$out.tmp"
{
  printf '.TH QUILLRAKE\\-CLI 1 "" "Quillrake %s" "User Commands"\n' "$version"
  printf '.SH NAME\nquillrake\\-cli \\- %s\n' "$summary"
  printf '.SH SYNOPSIS\n.nf\n'
  for c in $commands; do "$cli" "$c" --help | usage_line; done
  printf '.fi\n'
  printf '.SH DESCRIPTION\n'
  printf 'quillrake\\-cli opens flash images of device firmware (.raw dumps), lists their picture\n'
  printf 'packs and pictures, saves pictures as PNG, encodes PNG files back, changes pictures into\n'
  printf 'a new image file, shows the main\\-menu tree with a language pack and converts patch\n'
  printf 'lines. Each subcommand below prints the same text for \\fB\\-\\-help\\fR.\n'
  "$cli" --help | format_help | sed 1d
  printf '.SH COMMANDS\n'
  for c in $commands; do
    printf '.SS %s\n' "$c"
    "$cli" "$c" --help | format_help
  done
  printf '.SH EXIT STATUS\n'
  printf '0 on success, 1 when a command fails (with one line on standard error), 2 for a usage\n'
  printf 'error, 3 when \\fBimport \\-\\-keep\\-going\\fR wrote what it could and left pictures to do.\n'
  printf '.SH SEE ALSO\n.BR quillrake (1)\n'
} >"$tmp"
mv "$tmp" "$out"
