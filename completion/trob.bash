# Bash completion for trob, trob-pack, trob-link, trob-inspect and trob-gdb. The options come from each
# tool's own --help (the option column of its lines that begin with '-'), so they follow the
# tools without a list of their own here.

# Prints the options of the tool $1, one a line; options taking "=VALUE" end in '='.
_trob_tool_options() {
    "$1" --help 2>/dev/null | awk '
        /^[ \t]+-/ {
            line = $0
            sub(/^[ \t]+/, "", line)
            sub(/  .*/, "", line)          # the option column ends at two spaces
            n = split(line, words, /[ ,]+/)
            for (i = 1; i <= n; i++) {
                w = words[i]
                if (w !~ /^-[-A-Za-z0-9]/) continue
                if (w ~ /^[^[]*=/) { sub(/=.*/, "=", w) } else { sub(/\[.*/, "", w) }
                print w
            }
        }' | sort -u
}

_trob_complete_options() {
    local cur=$1 tool=$2 drop=$3
    local opts
    opts=$(_trob_tool_options "$tool" | grep -vxE -e "${drop:-^$}")
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    # Options are not file names: "--output=" must not become "--output\=".
    compopt +o filenames 2>/dev/null
    # Leave the cursor behind "--output=" for its value.
    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
        compopt -o nospace 2>/dev/null
    fi
}

# trob: host options until the application's name, then application files; after the name,
# the application's arguments (files, and the host's options among them).
_trob() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} != -* ]]; then
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "-usage -efv01-noadc -efv01-lc" -- "$cur"))
            else
                COMPREPLY=($(compgen -f -- "$cur"))
            fi
            return
        fi
    done
    if [[ $cur == -* ]]; then
        # The host's options among the application's arguments do nothing before its name.
        # trob-gdb takes trob's options, and --batch of its own.
        local tool=${COMP_WORDS[0]}
        if [[ $tool == *trob-gdb ]]; then
            tool=${tool%-gdb}
            [[ --batch == "$cur"* ]] && COMPREPLY+=(--batch)
        fi
        local own=("${COMPREPLY[@]}")
        _trob_complete_options "$cur" "$tool" '-usage|-efv01-.*'
        COMPREPLY+=("${own[@]}")
        return
    fi
    # The application: .v01 files and directories to look into.
    COMPREPLY=($(compgen -f -X '!*.v01' -- "$cur"; compgen -d -- "$cur"))
}

# The other tools: options, else files.
_trob_tool() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    if [[ $cur == -* ]]; then
        _trob_complete_options "$cur" "${COMP_WORDS[0]}"
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

complete -o filenames -F _trob trob trob-gdb
complete -o filenames -F _trob_tool trob-pack trob-link trob-inspect
