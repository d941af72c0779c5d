# shellcheck shell=bash
# Bash completion for pelikord's KEYWORD=VALUE words and switches. Not a
# script to run: bash-completion loads it as
# /usr/share/bash-completion/completions/pelikord, or `source` it by hand.

# Bash hands over the word split at COMP_WORDBREAKS (which usually holds `=`
# and `:`), so the whole word is read from COMP_LINE instead, and each
# candidate is cut back to the part bash replaces.
_pelikord() {
    local line="${COMP_LINE:0:COMP_POINT}"
    local word="${line##*[[:space:]]}"
    local candidates=() candidate
    if [[ "$word" == *=* ]]; then
        mapfile -t candidates < <(_pelikord_values "${word%%=*}" "${word#*=}")
    else
        for candidate in PORT= BAUD= DATA= PARITY= STOP= RTS= DTR= SEND= START= END= MAXBYTES= RUNTIME= IDLETIME= FILE= \
            /s --help --version --list; do
            # The program upper-cases its words: any case selects.
            [[ "${candidate^^}" == "${word^^}"* ]] && candidates+=("$candidate")
        done
    fi
    # A keyword waits for its value, a folder for its files.
    for candidate in "${candidates[@]}"; do
        [[ "$candidate" == *[=/] ]] && compopt -o nospace 2>/dev/null
    done
    local breaks=$' \t\n"\'@><=;|&(:' start=${#word}
    [[ -v COMP_WORDBREAKS ]] && breaks="$COMP_WORDBREAKS"
    while ((start > 0)) && [[ "$breaks" != *"${word:start-1:1}"* ]]; do ((start--)); done
    COMPREPLY=()
    for candidate in "${candidates[@]}"; do COMPREPLY+=("${candidate:start}"); done
}

# Prints the words KEY=VALUE... that complete VALUE, one a line, keeping
# KEY as typed. A word only has to begin with its keyword, as the program reads it.
_pelikord_values() {
    local key="$1" value="${2^^}" values=() candidate
    case "${key^^}" in
    PORT*)
        value="$2" # device names keep their case
        mapfile -t values < <(_pelikord_ports)
        ;;
    FILE*)
        # The program splits its words at spaces, so names go unquoted.
        while IFS= read -r candidate; do
            [[ -d "${candidate/#\~\//$HOME/}" ]] && candidate+=/
            printf '%s\n' "$key=$candidate"
        done < <(compgen -f -- "$2")
        return
        ;;
    BAUD*) values=(150 300 600 1200 2400 4800 9600 19200 38400 57600 115200) ;;
    DATA*) values=(5 6 7 8) ;;
    PARITY*) values=(N O E M) ;;
    STOP*) values=(1 2) ;;
    RTS* | DTR*) values=(0 1 00 01 10 11) ;;
    esac
    for candidate in "${values[@]}"; do
        [[ "$candidate" == "$value"* ]] && printf '%s\n' "$key=$candidate"
    done
}

# Prints the ports that `pelikord --list` names: its first field, the
# device, and its seventh on, the stable names; without that, the usual
# devices that exist.
_pelikord_ports() {
    local fields=() found=""
    if command -v pelikord >/dev/null; then
        # BAUD=1 ends a pelikord that predates --list before it opens a port.
        while IFS=$'\t' read -r -a fields; do
            printf '%s\n' "${fields[0]}" "${fields[@]:6}"
            found=1
        done < <(pelikord --list BAUD=1 2>/dev/null)
    fi
    [[ -n "$found" ]] && return
    compgen -G '/dev/ttyS*'
    compgen -G '/dev/ttyUSB*'
    compgen -G '/dev/ttyACM*'
    compgen -G '/dev/ttyAMA*'
}

complete -F _pelikord pelikord
