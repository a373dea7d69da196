# fish completion for corvane-cli

# The names of one list of the collection document on the command line (its first file argument).
function __corvane_cli_names
    set -l args (commandline -opc)
    for a in $args[3..-1]
        if string match -q -- '-*' $a
            continue
        end
        if test -r $a
            command corvane-cli list $argv[1] $a 2>/dev/null
            return
        end
    end
end

function __corvane_cli_run_pipeline_wanted
    set -l args (commandline -opc)
    test (count $args) -ge 3; and test "$args[2]" = run; or return 1
    set -l positional 0
    set -l skip 0
    for a in $args[3..-1]
        if test $skip = 1
            set skip 0
        else if contains -- $a --env --var --reporter --output --output-dir --data --iterations --timeout-request
            set skip 1
        else if not string match -q -- '-*' $a
            set positional (math $positional + 1)
        end
    end
    test $positional = 1
end

function __corvane_cli_core_commands
    command corvane-cli --help 2>/dev/null | sed -n '/^Commands:/,$p' | awk 'NR > 1 { print $1 }'
end

complete -c corvane-cli -f
complete -c corvane-cli -n __fish_use_subcommand -a run -d 'Run the pipelines of a collection or folder'
complete -c corvane-cli -n __fish_use_subcommand -a list -d 'Print names from a collection'
complete -c corvane-cli -n __fish_use_subcommand -a call -d 'Run one command of the core'
complete -c corvane-cli -n __fish_use_subcommand -l version -d 'Print the versions'
complete -c corvane-cli -n __fish_use_subcommand -l help -d 'Print the usage'

complete -c corvane-cli -n '__fish_seen_subcommand_from run' -l env -x -a '(__corvane_cli_names environments)' -d Environment
complete -c corvane-cli -n '__fish_seen_subcommand_from run' -l var -x -d 'NAME=VALUE'
complete -c corvane-cli -n '__fish_seen_subcommand_from run' -l json -d 'Print the result as JSON'
complete -c corvane-cli -n '__fish_seen_subcommand_from run' -l reporter -x -a 'cli json junit' -d 'How to report'
complete -c corvane-cli -n '__fish_seen_subcommand_from run' -l output -r -F -d 'File of the reporter before'
complete -c corvane-cli -n '__fish_seen_subcommand_from run' -l output-dir -x -a '(__fish_complete_directories)' -d "Save each step's body in this folder"
complete -c corvane-cli -n '__fish_seen_subcommand_from run' -l data -r -F -d 'Run once per row of this CSV or JSON file'
complete -c corvane-cli -n '__fish_seen_subcommand_from run' -l iterations -x -d 'Run each pipeline N times'
complete -c corvane-cli -n '__fish_seen_subcommand_from run' -l bail -d 'Stop at the first failure'
complete -c corvane-cli -n '__fish_seen_subcommand_from run' -l timeout-request -x -d 'Time limit of each request (ms)'
complete -c corvane-cli -n '__fish_seen_subcommand_from run; and not __corvane_cli_run_pipeline_wanted' -F
complete -c corvane-cli -n __corvane_cli_run_pipeline_wanted -a '(__corvane_cli_names pipelines)' -d Pipeline

complete -c corvane-cli -n '__fish_seen_subcommand_from list; and not __fish_seen_subcommand_from requests environments pipelines' -a 'requests environments pipelines'
complete -c corvane-cli -n '__fish_seen_subcommand_from list; and __fish_seen_subcommand_from requests environments pipelines' -F

complete -c corvane-cli -n '__fish_seen_subcommand_from call' -l json-errors -d 'Print errors as JSON'
complete -c corvane-cli -n '__fish_seen_subcommand_from call' -a '(__corvane_cli_core_commands)'
