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
    local commands="recolor map check info palette convert pack unpack render"
    local formats="1bit 4bit 4bitrle 8bit 8bitrle 24bit halftone halftonebw"
    COMPREPLY=()

    case $prev in
        --max-pixels | --white | --size | --exclude-indices | --transparent-index) return ;;
        --outdir) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- "$cur"); return ;;
        --files-from | --report-file) _zvdib_files "$cur" ""; return ;;
        --report) mapfile -t COMPREPLY < <(compgen -W "json" -- "$cur"); return ;;
        --quality) mapfile -t COMPREPLY < <(compgen -W "low high" -- "$cur"); return ;;
        --progress) mapfile -t COMPREPLY < <(compgen -W "bar log none" -- "$cur"); return ;;
        --dither) mapfile -t COMPREPLY < <(compgen -W "none fs atkinson jjn stucki burkes sierra sierra2 sierra-lite bayer2 bayer4 bayer8" -- "$cur"); return ;;
        --metric) mapfile -t COMPREPLY < <(compgen -W "rgb weighted oklab cielab ciede2000" -- "$cur"); return ;;
        --dither-strength | --key | --only-indices) return ;;
        --output-format) mapfile -t COMPREPLY < <(compgen -W "bmp png" -- "$cur"); return ;;
        --mode) mapfile -t COMPREPLY < <(compgen -W "none halftone halftonebw" -- "$cur"); return ;;
        --bits) mapfile -t COMPREPLY < <(compgen -W "1 4 8" -- "$cur"); return ;;
        --palette-bits) mapfile -t COMPREPLY < <(compgen -W "6 8" -- "$cur"); return ;;
        --format) mapfile -t COMPREPLY < <(compgen -W "gpl jasc riff act hex" -- "$cur"); return ;;
    esac

    # The command, and the positional arguments before the word being completed.
    # With --outdir every positional argument is an input or the last fixed one.
    local command="" positional=0 many="" i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --outdir | --files-from) many=1; ((i++)) ;;
            --max-pixels | --quality | --white | --progress | --dither | --size | --mode | --bits | --palette-bits | \
                --format | --report | --report-file | --exclude-indices | --transparent-index | --output-format) ((i++)) ;;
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
        local options="--help --max-pixels --output-format --sync"
        case $command in
            recolor) options+=" --palette-bits --progress --outdir --files-from --null" ;;
            map) options+=" --dither --serpentine --dither-strength --metric --transparent-index --key --exclude-indices --only-indices --progress --bits --palette-bits --outdir --files-from --null --report --report-file" ;;
            info) options+=" --palette" ;;
            palette) options+=" --format --palette-bits" ;;
            convert) options+=" --quality --white --progress --outdir --files-from --null" ;;
            check)
                options+=" --indices --exclude-indices --transparent-index --metric --progress --files-from --null"
                options+=" --report --report-file"
                ;;
            render) options+=" --size --mode" ;;
        esac
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi

    local bitmap="bmp|dib|png|jpg|jpeg" palette="pal|gpl|bmp|act|hex|txt|lmp"
    if [ -n "$many" ]; then
        case $command in
            recolor | map) _zvdib_files "$cur" "$bitmap|$palette" ;;
            convert)
                _zvdib_files "$cur" "$bitmap"
                mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -W "$formats" -- "$cur")
                ;;
        esac
        return
    fi
    case $command:$positional in
        check:0) _zvdib_files "$cur" "$palette" ;;
        check:*) _zvdib_files "$cur" "$bitmap" ;;
        recolor:0 | map:0 | info:0 | convert:0 | pack:0 | render:0) _zvdib_files "$cur" "$bitmap" ;;
        recolor:1 | map:1 | palette:0) _zvdib_files "$cur" "$palette" ;;
        palette:1) _zvdib_files "$cur" "" ;;
        recolor:2 | map:2 | convert:1 | unpack:1 | render:1) _zvdib_files "$cur" "$bitmap" ;;
        convert:2) mapfile -t COMPREPLY < <(compgen -W "$formats" -- "$cur") ;;
        pack:1 | unpack:0) _zvdib_files "$cur" "" ;;
    esac
}

complete -F _zvdib zvdib
