# bash completion for instkel: its options, the drive kinds and the diskette
# sizes, host files where an option takes one, the program's own switches
# after "--". Installed as share/bash-completion/completions/instkel.

_instkel() {
    # Bash splits words at colons too; the whole word under the cursor is
    # taken from the line itself, and replies lose what precedes its last
    # colon, which bash keeps.
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words
    read -r -a words <<<"$line"
    [[ $line == *[[:space:]] || ${#words[@]} -eq 0 ]] && words+=("")
    local cur=${words[-1]} prev=""
    ((${#words[@]} > 1)) && prev=${words[-2]}
    local w
    for w in "${words[@]:1:${#words[@]}-2}"; do
        if [[ $w == -- ]]; then
            COMPREPLY=($(compgen -W "-f -h -i -m" -- "$cur"))
            return
        fi
    done

    local -a reply=()
    local nospace=0
    case $prev in
    --drive)
        if [[ $cur =~ ^([A-Za-z]:(floppy|hdd|net):)(.*)$ ]]; then
            # The sources after the kind, a floppy's separated by commas.
            local head=${BASH_REMATCH[1]} rest=${BASH_REMATCH[3]}
            if [[ ${BASH_REMATCH[2]} == floppy && $rest == *,* ]]; then
                head+=${rest%,*},
                rest=${rest##*,}
            fi
            local f
            while IFS= read -r f; do
                [[ -d $f ]] && f+=/
                reply+=("$head$f")
            done < <(compgen -f -- "$rest")
            nospace=1
        elif [[ $cur =~ ^[A-Za-z]: ]]; then
            reply=($(compgen -W "${cur:0:2}floppy: ${cur:0:2}hdd: ${cur:0:2}net:" -- "$cur"))
            nospace=1
        else
            reply=($(compgen -W "A: B: C: D: E:" -- "$cur"))
            nospace=1
        fi
        ;;
    --capacity)
        if [[ $cur =~ ^[A-Za-z]: ]]; then
            local l=${cur:0:2}
            reply=($(compgen -W "${l}360K ${l}720K ${l}1.2M ${l}1.44M" -- "$cur"))
        else
            reply=($(compgen -W "A: B: C: D:" -- "$cur"))
            nospace=1
        fi
        ;;
    --keys | --screen | --record)
        local f
        while IFS= read -r f; do
            [[ -d $f ]] && f+=/ && nospace=1
            reply+=("$f")
        done < <(compgen -f -- "$cur")
        ;;
    --video-mode)
        reply=($(compgen -W "0 1 2 3 4 5 6 7 0x0D 0x0E 0x10 0x12 0x13" -- "$cur"))
        ;;
    --dos-version)
        reply=($(compgen -W "3.0 3.3 4.0 5.0 6.22" -- "$cur"))
        ;;
    --program | --cwd | --record-step)
        return
        ;;
    *)
        reply=($(compgen -W "--drive --capacity --program --cwd --dos-version --video-mode
            --keys --screen --record --record-step --help --version --" -- "$cur"))
        ;;
    esac
    if [[ $cur == *:* ]]; then
        local keep=${cur%:*}:
        local i
        for i in "${!reply[@]}"; do reply[i]=${reply[i]#"$keep"}; done
    fi
    COMPREPLY=("${reply[@]}")
    ((nospace)) && compopt -o nospace 2>/dev/null
    return 0
}
complete -F _instkel instkel
