# shellcheck shell=bash
# The folder the programs run from, as scripts/run leaves it in build/run; the GUI tests
# make one the same way.
#   run_folder_fill DEST WIN64_BUILD [WIN32_BUILD]
# DEST (emptied first) gets Grenvale64.exe and, with WIN32_BUILD, Grenvale32.exe; the
# default signature set FileSetting.txt, which the raw recovery page reads from its
# program's folder; Larkspan.exe and its prog.inf (from WIN64_BUILD, when built there).
#   run_folder_add_win32 DEST WIN32_BUILD
# adds Grenvale32.exe to a folder filled without it.
run_folder_fill() {
    local dest=$1 win64=$2 win32=${3:-}
    rm -rf "$dest"
    mkdir -p "$dest"
    cp "$win64/wizard/Grenvale.exe" "$dest/Grenvale64.exe"
    [ -z "$win32" ] || run_folder_add_win32 "$dest" "$win32"
    # The build writes it beside Grenvale.exe; both builds write the same set.
    cp "$win64/wizard/FileSetting.txt" "$dest/FileSetting.txt"
    if [ -f "$win64/launcher/Larkspan.exe" ]; then
        cp "$win64/launcher/Larkspan.exe" "$dest/Larkspan.exe"
        printf 'Grenvale32.exe*Grenvale64.exe' >"$dest/prog.inf"
    fi
}

run_folder_add_win32() {
    cp "$2/wizard/Grenvale.exe" "$1/Grenvale32.exe"
}
