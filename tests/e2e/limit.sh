# The end-to-end drivers' own time limit. Sourced, never run; called once the
# driver's EXIT trap and its fail() are in place:
#
#   . "$(dirname "$0")/limit.sh"
#   e2e_limit
#
# CTest ends a test that outlives its time-out (180 s) with SIGKILL, which no
# trap sees: the driver ends itself well before (LP07_E2E_LIMIT seconds, 150
# by default), as a failure that stops the program and says where its folder
# is. (A step in progress finishes first; each is short or bounded.) The watch
# keeps no output of CTest's open, and it is stopped first on the way out, so
# that it cannot cut the clean-up short.

e2e_limit() {
    local limit=${LP07_E2E_LIMIT:-150} watch
    trap "fail \"no end within $limit s, the driver's own limit\"" USR1
    (
        for _ in $(seq "$limit"); do sleep 1; done
        kill -USR1 $$
    ) </dev/null >/dev/null 2>&1 &
    watch=$!
    # trap -p prints the trap quoted for the shell: its third word is the command.
    eval "set -- $(trap -p EXIT)"
    trap -- "kill $watch 2>/dev/null${3:+; $3}" EXIT
}
