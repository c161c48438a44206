# fish completion for velmora

# Nothing after the command yet: a verb, or an option of the window's.
function __velmora_first
    test (count (commandline -opc)) -eq 1
end

# The verb: the word after the command, unless that is an option of the window's.
function __velmora_verb
    set -l words (commandline -opc)
    test (count $words) -ge 2; or return 1
    string match -q -- '-*' $words[2]; and return 1
    echo $words[2]
end

function __velmora_verb_is
    set -l verb (__velmora_verb); or return 1
    contains -- $verb $argv
end

# The arguments after the verb that are neither options nor their values.
function __velmora_args
    set -l words (commandline -opc)
    set -l skip 0
    for w in $words[3..-1]
        if test $skip = 1
            set skip 0
            continue
        end
        switch $w
            case --name --email --description --editor --pull-rebase --autocrlf --default-branch --push-default \
                --color-ui --ssh-key --signing-mode --signing-key --signing-program --folder --remote --format \
                --dialog --port --shell
                set skip 1
            case '-*'
            case '*'
                echo $w
        end
    end
end

# VERB N: completing the (N+1)-th argument of VERB.
function __velmora_at -a verb n
    __velmora_verb_is $verb; or return 1
    test (count (__velmora_args)) -eq $n
end

# guard ACTION: after `velmora guard ACTION` (no ACTION: plain `velmora guard`).
function __velmora_guard -a action
    __velmora_verb_is guard; or return 1
    set -l args (__velmora_args)
    test "$args[1]" = "$action"
end

# Profile names (blanks and all) and short ids, from the stored list alone: no git runs on a
# Tab. `velmora list --names` prints each profile's name, then its short id, one a line.
function __velmora_profiles
    set -l command (commandline -opc)[1]
    $command list --names 2>/dev/null
end

complete -c velmora -f

# The window, and the verbs.
complete -c velmora -n __velmora_first -l background -d 'Start hidden in the tray'
complete -c velmora -n __velmora_first -l dev-server -d 'Serve the page to a browser (development)'
complete -c velmora -n __velmora_first -l version -d 'Print the version and exit'
complete -c velmora -s h -l help -d 'Show help and exit'
complete -c velmora -n '__fish_seen_argument -l dev-server' -l port -x -d 'The port to listen on'
complete -c velmora -n '__fish_seen_argument -l dev-server' -l test-controls -d 'Answer file dialogs over HTTP'

complete -c velmora -n __velmora_first -a list -d 'The profiles, the active one marked'
complete -c velmora -n __velmora_first -a status -d 'What the global git configuration holds'
complete -c velmora -n __velmora_first -a use -d 'Activate a profile, after a preview'
complete -c velmora -n __velmora_first -a which -d 'The identity a commit in a folder would use, and why'
complete -c velmora -n __velmora_first -a doctor -d 'Check git, ssh, the keys and the folder rules'
complete -c velmora -n __velmora_first -a add -d 'Create a profile'
complete -c velmora -n __velmora_first -a edit -d 'Change a profile'
complete -c velmora -n __velmora_first -a rm -d 'Delete a profile'
complete -c velmora -n __velmora_first -a pin -d 'Give one repository a profile\'s identity'
complete -c velmora -n __velmora_first -a unpin -d 'Take back exactly what pin wrote'
complete -c velmora -n __velmora_first -a guard -d 'Refuse commits made as the wrong identity'
complete -c velmora -n __velmora_first -a invoke -d 'Run one command without a window'
complete -c velmora -n __velmora_first -a tray-click -d 'Run the tray menu\'s handler for one item'

# list, status, which, doctor
complete -c velmora -n '__velmora_verb_is list which doctor' -l json -d 'One JSON document'
complete -c velmora -n '__velmora_verb_is status' -l json -d 'One JSON document'
complete -c velmora -n '__velmora_verb_is status' -l short -d 'One line for a shell prompt'
complete -c velmora -n '__velmora_verb_is status' -l format -x -d 'That line: %n name, %e e-mail, %p profile, %s source'
complete -c velmora -n '__velmora_verb_is doctor' -l fix -d 'First repair what Velmora owns'
complete -c velmora -n '__velmora_at which 0' -a '(__fish_complete_directories)'

# use, rm, pin, unpin: profiles and repositories
complete -c velmora -n '__velmora_at use 0; or __velmora_at edit 0; or __velmora_at rm 0; or __velmora_at pin 0' \
    -a '(__velmora_profiles)' -d Profile
complete -c velmora -n '__velmora_verb_is use' -l dry-run -d 'Show the preview and change nothing'
complete -c velmora -n '__velmora_verb_is use rm' -s y -l yes -d 'Do not ask'
complete -c velmora -n '__velmora_at pin 1; or __velmora_at unpin 0' -a '(__fish_complete_directories)'

# add and edit: the fields
set -l fields '__velmora_verb_is add edit'
complete -c velmora -n $fields -l name -x -d 'The name commits are made with'
complete -c velmora -n $fields -l email -x -d 'The e-mail address commits are made with'
complete -c velmora -n $fields -l description -x -d 'A note for yourself'
complete -c velmora -n $fields -l editor -x -a 'vim nano code subl notepad notepad++' -d 'The command git edits messages with'
complete -c velmora -n $fields -l pull-rebase -x -a 'rebase merge' -d 'Rebase or merge on pull'
complete -c velmora -n $fields -l autocrlf -x -a 'true false input' -d 'Line-ending conversion'
complete -c velmora -n $fields -l default-branch -x -d 'The first branch of new repositories'
complete -c velmora -n $fields -l push-default -x -a 'simple current upstream matching nothing tracking' -d 'What git push pushes'
complete -c velmora -n $fields -l color-ui -x -a 'auto always never' -d 'Colour in git output'
complete -c velmora -n $fields -l ssh-key -r -F -d 'The private key file pushes use'
complete -c velmora -n $fields -l signing-mode -x -a 'off gpg ssh' -d 'How commits are signed'
complete -c velmora -n $fields -l signing-key -r -F -d 'A GPG key id, an SSH public key file, or key:: and a public key'
complete -c velmora -n $fields -l signing-program -r -F -d 'What signs instead of gpg or ssh-keygen'
complete -c velmora -n $fields -l folder -x -a '(__fish_complete_directories)' -d 'A folder that commits as this profile'
complete -c velmora -n $fields -l no-folder -d 'Remove the folders it has'
complete -c velmora -n $fields -l remote -x -d 'A remote address pattern'
complete -c velmora -n $fields -l no-remote -d 'Remove the remote addresses it has'

# guard
complete -c velmora -n '__velmora_at guard 0' -a install -d 'Run the guard before every commit'
complete -c velmora -n '__velmora_at guard 0' -a uninstall -d 'Undo exactly what install did'
complete -c velmora -n '__velmora_at guard 0' -a status -d 'Say whether the guard is installed'
complete -c velmora -n '__velmora_guard ""; or __velmora_guard install' -l strict -d 'Also refuse where no rule applies'
complete -c velmora -n '__velmora_guard status' -l scan -d 'Also list repositories whose own hooks keep the guard out'
complete -c velmora -n '__velmora_guard status' -l json -d 'One JSON document'

# invoke and tray-click
set -l headless '__velmora_verb_is invoke tray-click'
complete -c velmora -n $headless -l startup -d 'Run the start-up sequence first'
complete -c velmora -n $headless -l dialog -r -F -d 'Answer the next file dialog with PATH'
complete -c velmora -n $headless -l dialog-cancel -d 'Answer the next file dialog with "cancelled"'
complete -c velmora -n $headless -l trace -d 'Also print what the shell is asked to do'
complete -c velmora -n '__velmora_at invoke 0' -a 'get_profiles save_profiles get_active_profile update_profile
    get_settings save_settings test_ssh_connection export_profiles import_profiles_file select_directory
    select_ssh_key_file fetch_update_channel open_external_url restart_app get_commit_guard set_commit_guard'
complete -c velmora -n '__velmora_at tray-click 0' -a 'tray-show tray-quit'

# credential
complete -c velmora -n __velmora_first -a credential -d "Answer git with gh's token for the asked account"
complete -c velmora -n '__velmora_at credential 0' -a install -d "Ask it before gh's own helper"
complete -c velmora -n '__velmora_at credential 0' -a uninstall -d 'Take it out again'
complete -c velmora -n '__velmora_at credential 0' -a status -d 'Say whether it is on, and where'

# export, import, env, prompt, fix-author; --json and --from-current of add, edit and rm
complete -c velmora -n __velmora_first -a export -d "Write the profiles in the window's export format"
complete -c velmora -n __velmora_first -a import -d 'Add the profiles of an export file'
complete -c velmora -n __velmora_first -a env -d "Print the exports that give this shell a profile's identity"
complete -c velmora -n __velmora_first -a prompt -d 'Print a prompt snippet that shows who commits here'
complete -c velmora -n __velmora_first -a fix-author -d "Rewrite this branch's commits made as the wrong person"
complete -c velmora -n '__velmora_at export 0; or __velmora_at import 0' -r -F
complete -c velmora -n '__velmora_verb_is import fix-author' -l dry-run -d 'Change nothing'
complete -c velmora -n '__velmora_at env 0' -a '(__velmora_profiles)' -d Profile
complete -c velmora -n '__velmora_verb_is env' -l shell -x -a 'bash zsh fish' -d 'The shell the exports are for'
complete -c velmora -n '__velmora_verb_is env' -l unset -d 'Print what takes them away again'
complete -c velmora -n '__velmora_at prompt 0' -a 'bash zsh fish starship p10k'
complete -c velmora -n '__velmora_verb_is fix-author' -s y -l yes -d 'Do not ask'
complete -c velmora -n '__velmora_verb_is fix-author' -l force -d 'Also rewrite commits already pushed'
complete -c velmora -n '__velmora_verb_is add edit rm' -l json -d 'Print the record'
complete -c velmora -n '__velmora_verb_is add' -l from-current -d 'Start from the global identity'
