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

# Options that take a value, whose value is not a positional argument.
_ruvel_valued="--encoding --fallback-encoding --delimiter --skip --comment --header --color --format -o --output --kind --date-order --rows --columns --column --search-column --sort --search --top"

# The positional arguments before the word being completed, after the command at $1.
_ruvel_positionals() {
    local i word skip=""
    for ((i = $1 + 1; i < COMP_CWORD; i++)); do
        word="${COMP_WORDS[i]}"
        if [ -n "$skip" ]; then
            skip=""
            continue
        fi
        case " $_ruvel_valued " in
            *" $word "*) skip=1; continue ;;
        esac
        [[ "$word" == -* ]] || echo "$word"
    done
}

# Offers the column names of the file named first after the command (at $1), as
# `ruvel info --json` reads them, quoted for the shell.
_ruvel_columns() {
    local file
    file="$(_ruvel_positionals "$1" | head -n 1)"
    file="${file/#\~/$HOME}"
    [ -f "$file" ] || return
    local name
    COMPREPLY=()
    while IFS= read -r name; do
        [[ "$name" == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
    done < <("${COMP_WORDS[0]}" info --json -- "$file" 2>/dev/null |
        sed -n '/^  "columnNames": \[/,/^  \]/{ /^    "/{ s/^    "//; s/",\{0,1\}$//; s/\\"/"/g; s/\\\\/\\/g; p; }; }')
}

_ruvel() {
    local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD - 1]}"
    local commands="info preview export sort search stats view cache"
    local command="" i at=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        case "${COMP_WORDS[i]}" in
            -*) ;;
            *)
                command="${COMP_WORDS[i]}"
                at=$i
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
        --column | --search-column | --sort)
            _ruvel_columns "$at"
            return
            ;;
        --columns)
            [ "$command" = stats ] && _ruvel_columns "$at"
            return
            ;;
        --rows | --search | --top)
            return
            ;;
    esac
    # sort's second argument is a column.
    if [ "$command" = sort ] && [[ "$cur" != -* ]] && [ "$(_ruvel_positionals "$at" | wc -l)" -eq 1 ]; then
        _ruvel_columns "$at"
        return
    fi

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
