# bash completion for korvath-packer and korvath-inspect.
#
# The options and the commands are read from the program's own --help, so
# this file never falls behind the option table. Installed once per program
# under share/bash-completion/completions, where bash-completion loads it on
# first use.

# Prints the options of `--help` of program $1, one a line, each followed by
# " arg" when it takes a value.
_korvath_help_options() {
    "$1" --help 2>/dev/null | sed -n -E \
        -e 's/^  (-[[:alnum:]], |    )(--[[:alnum:]][-[:alnum:]]*)( arg)?.*$/\1\2\3/p' |
        sed -E -e 's/^-([[:alnum:]]), /-\1 /' -e 's/^ +//'
}

# Prints the commands of the usage line of program $1 ("list|verify|...").
_korvath_help_commands() {
    "$1" --help 2>/dev/null | sed -n -E -e '/^Usage:/{n;p;}' |
        grep -o -E '[[:alnum:]]+(\|[[:alnum:]]+)+' | tr '|' '\n'
}

_korvath() {
    local program=$1 cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    local options takes_value=() line word
    options=$(_korvath_help_options "$program")
    while read -r line; do
        [[ $line == *" arg" ]] || continue
        for word in ${line% arg}; do takes_value+=("$word"); done
    done <<<"$options"

    # The value of an option: folders for output and name trees, files else.
    for word in "${takes_value[@]}"; do
        [[ $prev == "$word" ]] || continue
        case $prev in
            -o | --outdir | --names | --prefix | --against | -C | --directory)
                compopt -o filenames 2>/dev/null || true
                # The map's -o is a page file; every other one a folder.
                if [[ $prev == -o || $prev == --outdir ]] && [[ " ${COMP_WORDS[*]} " == *" map "* ]]; then
                    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
                else
                    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
                fi
                ;;
            -f | --files | -j | --jobs) ;;
            *)
                compopt -o filenames 2>/dev/null || true
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
                ;;
        esac
        return 0
    done

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(sed -e 's/ arg$//' <<<"$options")" -- "$cur")
        return 0
    fi

    # The first word that is neither an option nor an option's value is the
    # command, for programs that have commands; the words after it are paths.
    local commands i command=
    commands=$(_korvath_help_commands "$program")
    if [[ -n $commands ]]; then
        for ((i = 1; i < COMP_CWORD; i++)); do
            word=${COMP_WORDS[i]}
            if [[ $word == -* ]]; then
                continue
            fi
            if ((i > 1)) && [[ " ${takes_value[*]} " == *" ${COMP_WORDS[i - 1]} "* ]]; then
                continue
            fi
            command=$word
            break
        done
        if [[ -z $command ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
            return 0
        fi
    fi
    compopt -o filenames 2>/dev/null || true
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -F _korvath korvath-packer korvath-inspect
