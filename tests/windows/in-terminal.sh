#!/bin/sh
# in-terminal.sh "COMMAND": runs COMMAND in a terminal of its own (script's),
# with a keyboard that stays silent, and passes its exit status on. Wine gives
# a console only to a program started in a terminal.
#
# script passes its standard input on to the program and, when that input
# ends, types the end-of-file key into the terminal; Wine's console turns it
# into a key press (Ctrl+Shift+2), and a test of the keys it types itself read
# that one first (from /dev/null the end comes at once, but on a busy machine
# the key arrived after the test had emptied the console's input). A FIFO
# opened for reading and writing never ends and never has anything to read.
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/silent"
script -qec "$1" /dev/null 0<>"$dir/silent"
