# bash completion for velmora.

# Each option, one a line, with what follows it: nothing, a file, a directory, or the words it
# takes.
_velmora_options=(
  "-C directory"
  "--config file"
  "--csv file"
  "--directory directory"
  "--dry-run"
  "-h"
  "--help"
  "--list"
  "--refresh"
  "--separator , ; tab"
  "--strict"
  "-V"
  "--version"
)

_velmora() {
  local cur=${COMP_WORDS[COMP_CWORD]} option=${COMP_WORDS[COMP_CWORD - 1]} entry word
  local -a words
  COMPREPLY=()
  # bash splits --option=value at the '=': the value is the word after it.
  if [[ $cur == = ]]; then
    cur=""
  elif [[ $option == = ]] && ((COMP_CWORD > 1)); then
    option=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == -* ]]; then
    for entry in "${_velmora_options[@]}"; do
      read -r option word <<<"$entry"
      [[ -n $word && $option == --* ]] && option+="="
      words+=("$option")
    done
    mapfile -t COMPREPLY < <(compgen -W "${words[*]}" -- "$cur")
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace
    return
  fi
  for entry in "${_velmora_options[@]}"; do
    read -r -a words <<<"$entry"
    [[ ${words[0]} == "$option" && ${#words[@]} -gt 1 ]] || continue
    case ${words[1]} in
    file)
      compopt -o filenames
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
    directory)
      compopt -o filenames
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      ;;
    *)
      for word in "${words[@]:1}"; do
        [[ $word == "$cur"* ]] || continue
        [[ $word == *[\;\&\|\<\>]* ]] && printf -v word '%q' "$word"
        COMPREPLY+=("$word")
      done
      ;;
    esac
    return
  done
}
complete -F _velmora velmora
