# bash completion for ruvel and ruvel-thumbnail: commands, options, their values, and file names.

_ruvel_options() {
    case "$1" in
        info) echo "--format --json -o --output --encoding --fallback-encoding --delimiter --thorough --skip --comment --decimal-comma --no-cache --header --color --help" ;;
        preview) echo "--rows --columns --encoding --fallback-encoding --delimiter --watch --no-pager --thorough --skip --comment --decimal-comma --no-cache --header --color --help" ;;
        export) echo "-o --output --format --no-header-line --sort --descending --kind --date-order --search --column --exact --invert --encoding --fallback-encoding --delimiter --thorough --skip --comment --decimal-comma --no-cache --header --color --help" ;;
        sort) echo "--descending --kind --date-order --encoding --fallback-encoding --delimiter -o --output --format --no-header-line --rows --no-pager --thorough --skip --comment --decimal-comma --no-cache --header --color --help" ;;
        search) echo "--column --exact --invert --count --encoding --fallback-encoding --delimiter -o --output --format --no-header-line --rows --no-pager --thorough --skip --comment --decimal-comma --no-cache --header --color --help" ;;
        stats) echo "--top --columns --format --json -o --output --search --column --exact --invert --sort --descending --kind --date-order --encoding --fallback-encoding --delimiter --thorough --skip --comment --decimal-comma --no-cache --header --color --help" ;;
        cache) echo "--size --clear --help" ;;
        view) echo "--follow --encoding --fallback-encoding --delimiter --thorough --skip --comment --decimal-comma --no-cache --header --color --help" ;;
    esac
}

_ruvel() {
    local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD - 1]}"
    local commands="info preview export sort search stats view cache"
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case "${COMP_WORDS[i]}" in
            -*) ;;
            *)
                command="${COMP_WORDS[i]}"
                break
                ;;
        esac
    done

    if [ -z "$command" ]; then
        mapfile -t COMPREPLY < <(compgen -W "$commands --help --version -V" -- "$cur")
        return
    fi

    case "$prev" in
        --encoding)
            mapfile -t COMPREPLY < <(compgen -W "utf8 utf16LittleEndian utf16BigEndian windows1252 isoLatin1 macRoman" -- "$cur")
            return
            ;;
        --fallback-encoding)
            mapfile -t COMPREPLY < <(compgen -W "windows1252 isoLatin1 macRoman" -- "$cur")
            return
            ;;
        --delimiter)
            mapfile -t COMPREPLY < <(compgen -W "comma semicolon pipe tab" -- "$cur")
            return
            ;;
        --format)
            case "$command" in
                info | stats) mapfile -t COMPREPLY < <(compgen -W "text json" -- "$cur") ;;
                *) mapfile -t COMPREPLY < <(compgen -W "csv tsv json markdown" -- "$cur") ;;
            esac
            return
            ;;
        --header)
            mapfile -t COMPREPLY < <(compgen -W "auto yes no" -- "$cur")
            return
            ;;
        --color)
            mapfile -t COMPREPLY < <(compgen -W "auto always never" -- "$cur")
            return
            ;;
        --kind)
            mapfile -t COMPREPLY < <(compgen -W "text number date boolean" -- "$cur")
            return
            ;;
        --date-order)
            mapfile -t COMPREPLY < <(compgen -W "dayFirst monthFirst ambiguous dmy mdy" -- "$cur")
            return
            ;;
        -o | --output)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        --rows | --columns | --column | --search-column | --sort | --search)
            return
            ;;
    esac

    if [[ "$cur" == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_ruvel_options "$command")" -- "$cur")
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

_ruvel_thumbnail() {
    local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD - 1]}"
    case "$prev" in
        -s | --size)
            mapfile -t COMPREPLY < <(compgen -W "128 256 512 1024" -- "$cur")
            return
            ;;
    esac
    if [[ "$cur" == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "-s --size" -- "$cur")
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -F _ruvel ruvel
complete -F _ruvel_thumbnail ruvel-thumbnail
