# bash completion for corvane-cli

# The names of one list of the collection document given, one a line.
_corvane_cli_names() {
    local file=${2/#\~/$HOME}
    [[ -r $file ]] && command corvane-cli list "$1" "$file" 2>/dev/null
}

_corvane_cli() {
    local cur prev words cword
    _init_completion || return

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W 'run list call --version --help' -- "$cur"))
        return
    fi

    local i positional=() skip=0
    for ((i = 2; i < cword; i++)); do
        if ((skip)); then
            skip=0
        elif [[ ${words[i]} == @(--env|--var|--reporter|--output|--output-dir|--data|--iterations|--timeout-request) ]]; then
            skip=1
        elif [[ ${words[i]} != -* ]]; then
            positional+=("${words[i]}")
        fi
    done

    case ${words[1]} in
        run)
            case $prev in
                --env)
                    local IFS=$'\n'
                    COMPREPLY=($(compgen -W "$(_corvane_cli_names environments "${positional[0]}")" -- "$cur"))
                    return
                    ;;
                --reporter)
                    COMPREPLY=($(compgen -W 'cli json junit' -- "$cur"))
                    return
                    ;;
                --output)
                    _filedir
                    return
                    ;;
                --output-dir)
                    _filedir -d
                    return
                    ;;
                --data)
                    _filedir '@(csv|json)'
                    return
                    ;;
                --var | --iterations | --timeout-request) return ;;
            esac
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--env --var --json --reporter --output --output-dir --data --iterations
                    --bail --timeout-request' -- "$cur"))
            elif ((${#positional[@]} == 0)); then
                # A collection document, or a folder of them.
                _filedir '@(yaml|yml|json)'
            elif ((${#positional[@]} == 1)); then
                local IFS=$'\n'
                COMPREPLY=($(compgen -W "$(_corvane_cli_names pipelines "${positional[0]}")" -- "$cur"))
            fi
            ;;
        list)
            if ((cword == 2)); then
                COMPREPLY=($(compgen -W 'requests environments pipelines' -- "$cur"))
            elif ((cword == 3)); then
                _filedir '@(yaml|yml|json)'
            fi
            ;;
        call)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--json-errors' -- "$cur"))
            elif ((${#positional[@]} == 0)); then
                COMPREPLY=($(compgen -W "$(command corvane-cli --help 2>/dev/null |
                    sed -n '/^Commands:/,$p' | awk 'NR > 1 { print $1 }')" -- "$cur"))
            fi
            ;;
    esac
} &&
    complete -F _corvane_cli corvane-cli
