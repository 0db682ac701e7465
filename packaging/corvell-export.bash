# bash completion for corvell-export: options, their values (--binary forms, character sets,
# folders, files) and Paradox tables.

_corvell_export_tables() {
  # Paradox tables (.db in any letter case) and folders to walk into.
  local IFS=$'\n'
  COMPREPLY+=($(compgen -d -- "$cur"))
  COMPREPLY+=($(compgen -f -X '!*.[dD][bB]' -- "$cur"))
  compopt -o filenames 2>/dev/null
}

_corvell_export() {
  local cur prev
  COMPREPLY=()
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}

  # --option=value: complete the value.
  if [[ $cur == --*=* ]]; then
    prev=${cur%%=*}
    cur=${cur#*=}
  elif [[ $cur == = && $prev == --* ]]; then
    cur=
  elif [[ $prev == = && COMP_CWORD -ge 2 ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  local IFS=$'\n'
  case $prev in
    --binary)
      COMPREPLY=($(compgen -W $'hex\nbase64\nomit' -- "$cur"))
      return
      ;;
    -e | --encoding)
      # Every name that iconv knows ("CP1252//" in its list), in any letter case: cp12 gives
      # CP1250 to CP1258.
      local name
      for name in $(iconv --list 2>/dev/null | tr ', ' '\n\n' | sed -n 's,//$,,p'); do
        [[ ${name,,} == "${cur,,}"* ]] && COMPREPLY+=("$name")
      done
      return
      ;;
    -o | --output-dir)
      COMPREPLY=($(compgen -d -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    -p | --password-file | --sqlite)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    --header-from)
      _corvell_export_tables
      compopt -o filenames 2>/dev/null
      return
      ;;
    --index | --table-name)
      # Field and table names are the user's to type.
      return
      ;;
  esac

  # After "--" only tables follow.
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]]; then
      _corvell_export_tables
      return
    fi
  done

  if [[ $cur == -* ]]; then
    local options=(--output-dir --all-fields --no-header --index --binary --locale-texts
      --encoding --info --sqlite --append --names-from-folders --table-name --check
      --verify --salvage --header-from --password-file --quiet --help --version)
    COMPREPLY=($(compgen -W "${options[*]}" -- "$cur"))
    return
  fi
  _corvell_export_tables
}

complete -F _corvell_export corvell-export
