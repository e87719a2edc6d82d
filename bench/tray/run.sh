#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Benchmark of the tray application Pellora against the floor, tray_floor, a bare Qt tray
# application: both release builds in Xvfb with trayer as the XEmbed tray, Pellora on the
# simulated bus with one used switch. Start to the docked icon in interleaved pairs; resident
# and anonymous memory 1 s after the icon and after 1000 clicks on each icon; instructions up
# to 1 s after the icon (callgrind); wake-ups of both idle processes over the same minute.
# Prints a Markdown table, then the functions with the most inclusive instructions of each
# program. Not a test.
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${RUNS:-15}
idle_seconds=${IDLE_SECONDS:-60}
cmake --preset release >/dev/null
cmake --build --preset release --target Pellora tray_floor pellora-sim usb_sim >/dev/null

work=$(mktemp -d)
xvfb_pid='' trayer_pid=''
declare -A pid=() binary=([floor]=$PWD/build/release/bench/tray/tray_floor
    [Pellora]=$PWD/build/release/tray/Pellora)
cleanup() {
    for p in "${pid[@]}" $trayer_pid $xvfb_pid; do
        kill "$p" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export PELLORA_SIM_BUS=$work/bus
export PELLORA_INSTALLED_DIR=$work/installed
export PELLORA_SYSFS_ROOT=$work/sys
export XDG_CONFIG_HOME=$work/config
export XDG_RUNTIME_DIR=$work/runtime
export DBUS_SESSION_BUS_ADDRESS=disabled:
mkdir -p "$work"/installed "$work"/config "$work"/runtime
chmod 700 "$work"/runtime
sim=build/release/sim/pellora-sim
"$sim" create
"$sim" add-switch serial=KV000001 'name=Desk lamp' >/dev/null

Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
until [ -s "$work/display" ]; do sleep 0.05; done
export DISPLAY=:$(head -n 1 "$work/display")
trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
    >/dev/null 2>&1 &
trayer_pid=$!
until xwininfo -root -tree | grep -q '"panel": ("panel" "trayer")'; do sleep 0.05; done

icon_place() { # program: the position of its docked icon, empty while it has none
    local name=${binary[$1]##*/}
    xwininfo -root -tree |
        sed -n "s/.*\"$name\": (\"$name\" \"$name\")  2[0-9]x2[0-9]+0+0  +\([0-9]*\)+\([0-9]*\)$/\1 \2/p"
}
wait_icon() { until [ -n "$(icon_place "$1")" ]; do sleep "$2"; done; }
memory_kib() { # program: VmRSS and RssAnon
    awk '/^(VmRSS|RssAnon):/ { printf "%s ", $2 }' "/proc/${pid[$1]}/status"
}
wakeups() { # program: context switches of all its threads so far
    cat /proc/"${pid[$1]}"/task/*/status |
        awk '/^(non)?voluntary_ctxt_switches/ { sum += $2 } END { print sum }'
}
start() { # program [command it runs under]
    local program=$1
    shift
    printf '%s\r\n' '[Main]' 'info=0' '[Switch]' 'n=1' '1=KV000001' >"$work/config/Pellora.ini"
    LD_LIBRARY_PATH=build/release/sim "$@" "${binary[$program]}" >/dev/null 2>&1 &
    pid[$program]=$!
}
stop() { # program [signal]
    kill "-${2:-TERM}" "${pid[$1]}"
    wait "${pid[$1]}" 2>/dev/null || true
    unset "pid[$1]"
    while [ -n "$(icon_place "$1")" ]; do sleep 0.05; done
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Start to icon, in pairs whose order alternates, so that the load of the machine falls on
# both programs alike; the ratio is the median of the pairs' ratios.
declare -A times=()
ratios=
for run in $(seq "$runs"); do
    order=(floor Pellora)
    [ $((run % 2)) -eq 0 ] && order=(Pellora floor)
    for program in "${order[@]}"; do
        begin=$(date +%s%N)
        start "$program"
        wait_icon "$program" 0.002
        times[$program]+=" $((($(date +%s%N) - begin) / 1000000))"
        stop "$program"
    done
    ratios+="$(ratio "${times[Pellora]##* }" "${times[floor]##* }") "
done
ms() { printf '%s\n' ${times[$1]}; }

# Memory 1 s after the icon, then after 1000 left clicks on each icon, alternating between
# two points 16 pixels apart so that no two presses make a double click. Pellora toggles the
# switch on each (its record counts the set-state requests); the floor does nothing on them.
declare -A memory_start=() memory_clicked=()
for program in floor Pellora; do
    start "$program"
    wait_icon "$program" 0.05
done
sleep 1
for program in floor Pellora; do memory_start[$program]=$(memory_kib "$program"); done
"$sim" clear-log
for program in floor Pellora; do
    read -r x y <<<"$(icon_place "$program")"
    clicks=()
    for _ in $(seq 500); do
        clicks+=(mousemove $((x + 3)) $((y + 11)) click 1 sleep 0.01
            mousemove $((x + 19)) $((y + 11)) click 1 sleep 0.01)
    done
    xdotool "${clicks[@]}"
done
# Merged clicks would leave fewer requests: give up waiting after a minute and report the count.
for _ in $(seq 600); do
    [ "$(grep -c ' request=1 ' "$work/bus.log")" -ge 1000 ] 2>/dev/null && break
    sleep 0.1
done
toggles=$(grep -c ' request=1 ' "$work/bus.log")
sleep 1
for program in floor Pellora; do memory_clicked[$program]=$(memory_kib "$program"); done

# Idle: both processes over the same minute without input, the pointer away from the icons.
xdotool mousemove 100 300
sleep 2
declare -A idle=() threads=()
for program in floor Pellora; do idle[$program]=$(wakeups "$program"); done
sleep "$idle_seconds"
for program in floor Pellora; do
    idle[$program]=$((($(wakeups "$program") - idle[$program]) * 60 / idle_seconds))
    threads[$program]=$(ls /proc/"${pid[$program]}"/task | wc -l)
    stop "$program"
done

# Instructions up to 1 s after the icon: both end there on SIGUSR1, which neither handles,
# so callgrind writes its counts without any of the programs' own exit work.
declare -A instructions=()
for program in floor Pellora; do
    start "$program" valgrind --tool=callgrind --callgrind-out-file="$work/$program.callgrind"
    wait_icon "$program" 0.05
    sleep 1
    stop "$program" USR1
    instructions[$program]=$(awk '/^summary:/ { print $2 }' "$work/$program.callgrind")
done

row() { # measure floor Pellora [their ratio, when they are rounded]
    echo "| $1 | $2 | $3 | ${4:-$(ratio "$3" "$2")} |"
}
functions() { # program: the inclusive instructions and the name of each of its functions
    callgrind_annotate --inclusive=yes --threshold=100 --auto=no "$work/$1.callgrind" |
        sed "s|${binary[$1]}|program|" |
        awk '/file:function/ { getline; listed = 1; next }
             listed && NF { n = $1; gsub(",", "", n); sub(/^ *[0-9,]+ +\( *[0-9.]+%\) +/, "")
                           print n "\t" $0 }'
}
read -r rss_floor anon_floor <<<"${memory_start[floor]}"
read -r rss_pellora anon_pellora <<<"${memory_start[Pellora]}"
read -r rss_clicked_floor anon_clicked_floor <<<"${memory_clicked[floor]}"
read -r rss_clicked_pellora anon_clicked_pellora <<<"${memory_clicked[Pellora]}"
echo "| measure | floor | Pellora | Pellora / floor |"
echo "|---|---:|---:|---:|"
echo "| start to icon docked (ms, median of $runs pairs; ratio: median of the pairs') |" \
    "$(ms floor | median) | $(ms Pellora | median) | $(printf '%s\n' $ratios | median) |"
echo "| start to icon docked (ms, min-max) | $(ms floor | sort -n | sed -n '1p;$p' | paste -sd-)" \
    "| $(ms Pellora | sort -n | sed -n '1p;$p' | paste -sd-) | |"
row "resident memory 1 s after the icon (KiB)" "$rss_floor" "$rss_pellora"
row "anonymous memory 1 s after the icon (KiB)" "$anon_floor" "$anon_pellora"
row "resident memory after 1000 clicks, $toggles toggles (KiB)" "$rss_clicked_floor" \
    "$rss_clicked_pellora"
row "anonymous memory after 1000 clicks (KiB)" "$anon_clicked_floor" "$anon_clicked_pellora"
row "instructions to 1 s after the icon (millions)" "$((instructions[floor] / 1000000))" \
    "$((instructions[Pellora] / 1000000))" "$(ratio "${instructions[Pellora]}" "${instructions[floor]}")"
echo "| wake-ups per minute while idle (threads) | ${idle[floor]} (${threads[floor]})" \
    "| ${idle[Pellora]} (${threads[Pellora]}) | |"

# Where Pellora's extra instructions go: the named functions whose inclusive count grew most.
printf '\n| Pellora - floor | Pellora | function (inclusive instructions) |\n|---:|---:|---|\n'
awk -F'\t' 'NR == FNR { floor[$2] = $1; next }
            $2 !~ /^\?\?\?:0x/ { print $1 - floor[$2] "\t" $1 "\t" $2 }' \
    <(functions floor) <(functions Pellora) | sort -rn |
    awk -F'\t' 'NR <= 40 { printf "| %d | %d | %s |\n", $1, $2, $3 }'
