# bash completion for xbmtool
_xbmtool() {
    local cur prev words cword
    _init_completion 2>/dev/null || {
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    }
    local commands="info decode encode view"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --module) ((i++)) ;;
            info|decode|encode|view) command=${words[i]}; break ;;
        esac
    done
    case $prev in
        --module) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        -o) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --format) COMPREPLY=($(compgen -W "png pbm" -- "$cur")); return ;;
        -j|--jobs|--width|--name) return ;;
    esac
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --module --help --version" -- "$cur"))
        return
    fi
    local options="--module --help"
    case $command in
        info) options+=" --json" ;;
        decode) options+=" -o -j --jobs --format" ;;
        encode) options+=" -o -j --jobs --invert --bottom-up --name" ;;
        view) options+=" --width --invert --ascii" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _xbmtool xbmtool
