# bash completion for zvdib: commands, their options and values, formats, and file names by what each
# argument takes (bitmaps, palettes, any file).

# Folders, and the files whose extension matches $2 in any case ("bmp|dib"); any file for an empty $2.
_zvdib_files() {
    local cur=$1 exts=$2 name
    compopt -o filenames 2>/dev/null
    if [ -z "$exts" ]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
    fi
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    while IFS= read -r name; do
        [[ ! -d $name && ${name,,} =~ \.($exts)$ ]] && COMPREPLY+=("$name")
    done < <(compgen -f -- "$cur")
}

_zvdib() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="recolor map info convert pack unpack render"
    local formats="1bit 4bit 4bitrle 8bit 8bitrle 24bit halftone halftonebw"
    COMPREPLY=()

    case $prev in
        --max-pixels | --white | --size) return ;;
        --quality) mapfile -t COMPREPLY < <(compgen -W "low high" -- "$cur"); return ;;
        --progress) mapfile -t COMPREPLY < <(compgen -W "bar log none" -- "$cur"); return ;;
        --dither) mapfile -t COMPREPLY < <(compgen -W "none fs atkinson jjn stucki burkes sierra sierra2 sierra-lite bayer2 bayer4 bayer8" -- "$cur"); return ;;
        --metric) mapfile -t COMPREPLY < <(compgen -W "rgb weighted oklab cielab ciede2000" -- "$cur"); return ;;
        --dither-strength | --transparent-index | --key | --exclude-indices | --only-indices) return ;;
        --mode) mapfile -t COMPREPLY < <(compgen -W "none halftone halftonebw" -- "$cur"); return ;;
    esac

    # The command, and the positional arguments before the word being completed.
    local command="" positional=0 i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --max-pixels | --quality | --white | --progress | --dither | --size | --mode) ((i++)) ;;
            --metric | --dither-strength | --transparent-index | --key | --exclude-indices | --only-indices) ((i++)) ;;
            -?*) ;;
            *) if [ -z "$command" ]; then command=$word; else ((positional++)); fi ;;
        esac
    done

    if [ -z "$command" ]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "--help --version" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        fi
        return
    fi

    if [[ $cur == -?* ]]; then
        local options="--help --max-pixels"
        case $command in
            map) options+=" --dither --serpentine --dither-strength --metric --transparent-index --key --exclude-indices --only-indices --progress" ;;
            convert) options+=" --quality --white --progress" ;;
            render) options+=" --size --mode" ;;
        esac
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi

    local bitmap="bmp|dib" palette="pal|gpl|bmp"
    case $command:$positional in
        recolor:0 | map:0 | info:0 | convert:0 | pack:0 | render:0) _zvdib_files "$cur" "$bitmap" ;;
        recolor:1 | map:1) _zvdib_files "$cur" "$palette" ;;
        recolor:2 | map:2 | convert:1 | unpack:1 | render:1) _zvdib_files "$cur" "$bitmap" ;;
        convert:2) mapfile -t COMPREPLY < <(compgen -W "$formats" -- "$cur") ;;
        pack:1 | unpack:0) _zvdib_files "$cur" "" ;;
    esac
}

complete -F _zvdib zvdib
