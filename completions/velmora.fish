# fish completion for velmora: each option, one a line, with what follows it.
complete -c velmora -f
complete -c velmora -s C -l directory -x -a '(__fish_complete_directories)' -d 'Run in DIR, as if started there'
complete -c velmora -l config -r -F -d 'Read the network id and password from NAME'
complete -c velmora -l csv -r -F -d 'Write one script for each row of FILE'
complete -c velmora -l dry-run -d 'With --csv, tell what would be written'
complete -c velmora -s h -l help -d 'Show the help and exit'
complete -c velmora -l list -d 'Write the answers of every script in the directory as CSV'
complete -c velmora -l refresh -d 'Write every script again with the credentials of config.qx'
complete -c velmora -l separator -x -a ", ';' tab" -d 'The separator of the CSV fields'
complete -c velmora -l strict -d 'Refuse each row that would get a warning'
complete -c velmora -s V -l version -d 'Show the name and version and exit'
