# Wine and a display for the Windows builds. Source this file, then:
#   grenvale_wine_setup PREFIX   a 64-bit Wine prefix at PREFIX (made on first use), a
#                                virtual display when DISPLAY is unset
#   "$GRENVALE_WINE" program.exe ...
#   grenvale_wine_teardown       ends this prefix's Wine processes and our display
# Works headless, as root, without stdin (CI). Only 64-bit programs run: the 32-bit
# builds need wine32, which a 64-bit-only kernel or package set cannot run.

grenvale_wine_find() {
    if command -v wine64 >/dev/null 2>&1; then
        GRENVALE_WINE=$(command -v wine64)
    elif [ -x /usr/lib/wine/wine64 ]; then
        GRENVALE_WINE=/usr/lib/wine/wine64
    elif command -v wine >/dev/null 2>&1; then
        GRENVALE_WINE=$(command -v wine)
    else
        echo "wine-env: no wine64 found (apt-get install wine64)" >&2
        return 1
    fi
    if command -v wineserver >/dev/null 2>&1; then
        GRENVALE_WINESERVER=$(command -v wineserver)
    else
        GRENVALE_WINESERVER=/usr/lib/wine/wineserver
    fi
    export GRENVALE_WINE GRENVALE_WINESERVER
    # Debian keeps wine64 out of PATH; scripts that say "wine64" get it all the same.
    if ! command -v wine64 >/dev/null 2>&1; then
        wine64() { "$GRENVALE_WINE" "$@"; }
    fi
}

# Whether display N is up and served by our Xvfb (GRENVALE_XVFB_PID).
grenvale_display_owned() {
    [ -e "/tmp/.X11-unix/X$1" ] && [ "$(tr -d ' \n' <"/tmp/.X$1-lock" 2>/dev/null)" = "$GRENVALE_XVFB_PID" ]
}

# Starts Xvfb on the first free display number from 90 on, when there is no display.
grenvale_display_setup() {
    GRENVALE_XVFB_PID=
    if [ -n "${DISPLAY:-}" ]; then
        return 0
    fi
    if ! command -v Xvfb >/dev/null 2>&1; then
        echo "wine-env: no DISPLAY and no Xvfb (apt-get install xvfb)" >&2
        return 1
    fi
    local n=90 attempt tries
    # Another run may take the same free number at the same moment: then Xvfb ends at
    # once and the next number is tried. The display is ours only when its lock file
    # holds our server's process id (the socket alone may be the other run's).
    for attempt in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16; do
        while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do
            n=$((n + 1))
        done
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
        GRENVALE_XVFB_PID=$!
        tries=0
        while ! grenvale_display_owned "$n" && kill -0 "$GRENVALE_XVFB_PID" 2>/dev/null && [ "$tries" -lt 200 ]; do
            tries=$((tries + 1))
            sleep 0.1
        done
        if grenvale_display_owned "$n" && kill -0 "$GRENVALE_XVFB_PID" 2>/dev/null; then
            break
        fi
        kill "$GRENVALE_XVFB_PID" 2>/dev/null || true
        GRENVALE_XVFB_PID=
        n=$((n + 1))
    done
    if [ -z "$GRENVALE_XVFB_PID" ]; then
        echo "wine-env: Xvfb did not start" >&2
        return 1
    fi
    export DISPLAY=":$n"
    export GRENVALE_XVFB_PID
}

grenvale_wine_setup() {
    local prefix=${1:?usage: grenvale_wine_setup PREFIX}
    grenvale_wine_find || return 1
    grenvale_display_setup || return 1
    mkdir -p "$prefix" || return 1
    WINEPREFIX=$(cd "$prefix" && pwd)
    export WINEPREFIX
    export WINEARCH=win64
    export WINEDEBUG=-all
    # No Mono or Gecko: wineboot would offer to download them.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    # Wine keeps its Unix-side files under HOME; CI may not set one.
    if [ -z "${HOME:-}" ]; then
        export HOME="$WINEPREFIX/home"
        mkdir -p "$HOME"
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$GRENVALE_WINE" wineboot --init </dev/null >/dev/null 2>&1 || true
        "$GRENVALE_WINESERVER" -w || true
        # A crashing program must end, not wait behind winedbg's dialog.
        "$GRENVALE_WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
            </dev/null >/dev/null 2>&1 || true
        "$GRENVALE_WINESERVER" -w || true
    fi
    # Xvfb has no window manager: Wine draws the captions and frames itself, so that
    # screenshots show them. On our own Xvfb its windows are also unmanaged, or every
    # window hidden would wait two seconds for a window manager to say it is withdrawn;
    # on a desktop's display the window manager has them again. A prefix made before a
    # setting was added, or last used on the other kind of display, is set here.
    local key='HKCU\Software\Wine\X11 Driver' changed=0
    if [ -f "$WINEPREFIX/user.reg" ]; then
        if ! grep -q '^"Decorated"="N"' "$WINEPREFIX/user.reg"; then
            "$GRENVALE_WINE" reg add "$key" /v Decorated /t REG_SZ /d N /f </dev/null >/dev/null 2>&1 || true
            changed=1
        fi
        if [ -n "$GRENVALE_XVFB_PID" ] && ! grep -q '^"Managed"="N"' "$WINEPREFIX/user.reg"; then
            "$GRENVALE_WINE" reg add "$key" /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1 || true
            changed=1
        elif [ -z "$GRENVALE_XVFB_PID" ] && grep -q '^"Managed"=' "$WINEPREFIX/user.reg"; then
            "$GRENVALE_WINE" reg delete "$key" /v Managed /f </dev/null >/dev/null 2>&1 || true
            changed=1
        fi
        # The registry reaches user.reg when the server ends.
        [ "$changed" = 0 ] || "$GRENVALE_WINESERVER" -w || true
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "wine-env: wineboot did not make $WINEPREFIX" >&2
        return 1
    fi
}

# A Unix path as Wine sees it through its Z: drive.
grenvale_wine_path() {
    local path
    path=$(realpath -m "$1")
    printf 'Z:%s' "${path//\//\\}"
}

grenvale_wine_teardown() {
    if [ -n "${WINEPREFIX:-}" ] && [ -n "${GRENVALE_WINESERVER:-}" ]; then
        "$GRENVALE_WINESERVER" -k >/dev/null 2>&1 || true
    fi
    if [ -n "${GRENVALE_XVFB_PID:-}" ]; then
        kill "$GRENVALE_XVFB_PID" 2>/dev/null || true
        wait "$GRENVALE_XVFB_PID" 2>/dev/null || true
        GRENVALE_XVFB_PID=
        unset DISPLAY
    fi
    return 0
}

# The names scripts/run uses.
wine_env_start() { grenvale_wine_setup "$@"; }
wine_env_stop() { grenvale_wine_teardown; }
