# bash completion for vantrel-cli
_vantrel_cli()
{
    local cur prev words cword
    _init_completion || return

    local commands="list generate audit passphrase delete agent ssh-config hosts scan trust untrust probe sweep test-auth install remove where rotate revoke help"
    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local command=${words[1]}
    case $prev in
        --identity)
            _filedir
            return
            ;;
        --port | --name | --host | --user | --rounds)
            return
            ;;
    esac

    case $command in
        help)
            [[ $cword -eq 2 ]] && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            ;;
        list)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--json --help" -- "$cur"))
            else
                _filedir -d
            fi
            ;;
        agent)
            if [[ $cword -eq 2 ]]; then
                COMPREPLY=($(compgen -W "load unload unload-all doctor --json --help" -- "$cur"))
            elif [[ ${words[2]} == load && $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--confirm --no-confirm --lifetime --restrict --no-restrict --unload-on-lock --no-unload-on-lock" -- "$cur"))
            elif [[ ${words[2]} == load && $prev == --lifetime ]]; then
                COMPREPLY=($(compgen -W "15m 1h 8h logout" -- "$cur"))
            elif [[ ${words[2]} == load || ${words[2]} == unload ]]; then
                _filedir
            elif [[ ${words[2]} == doctor ]]; then
                COMPREPLY=($(compgen -W "--json" -- "$cur"))
            fi
            ;;
        ssh-config)
            if [[ $cword -eq 2 ]]; then
                COMPREPLY=($(compgen -W "write show include uninclude --help" -- "$cur"))
            elif [[ ${words[2]} == include ]]; then
                COMPREPLY=($(compgen -W "--yes" -- "$cur"))
            fi
            ;;
        hosts)
            if [[ $cword -eq 2 ]]; then
                COMPREPLY=($(compgen -W "add edit remove import-ssh-config --json --help" -- "$cur"))
            else
                case ${words[2]} in
                    add | edit) COMPREPLY=($(compgen -W "--name --host --port --user --identity" -- "$cur")) ;;
                    import-ssh-config) COMPREPLY=($(compgen -W "--all --json" -- "$cur")) ;;
                esac
            fi
            ;;
        scan | sweep)
            if [[ $cur == -* ]]; then
                local options="--json --help"
                [[ $command == sweep ]] && options="$options --port --allow-network"
                COMPREPLY=($(compgen -W "$options" -- "$cur"))
            else
                _known_hosts_real -- "$cur"
            fi
            ;;
        trust | untrust | probe)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--yes --help" -- "$cur"))
            elif [[ $cword -eq 2 || ( $cword -eq 3 && ${words[2]} == --yes ) ]]; then
                _known_hosts_real -- "$cur"
            fi
            ;;
        test-auth | install | remove)
            if [[ $cur == -* ]]; then
                local options="--verbose --help"
                [[ $command != test-auth ]] && options="$options --identity"
                [[ $command == install ]] && options="$options --password-stdin"
                COMPREPLY=($(compgen -W "$options" -- "$cur"))
            elif [[ $cword -eq 2 ]]; then
                _known_hosts_real -- "$cur"
            elif [[ $cword -ge 5 ]]; then
                _filedir
            fi
            ;;
        generate)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--type --bits --comment --name --help" -- "$cur"))
            elif [[ $prev == --type ]]; then
                COMPREPLY=($(compgen -W "ed25519 ed25519-sk ecdsa ecdsa-sk rsa mldsa44-ed25519" -- "$cur"))
            elif [[ $prev != --bits && $prev != --comment ]]; then
                _filedir
            fi
            ;;
        audit | passphrase)
            if [[ $cur == -* ]]; then
                local options="--help"
                case $command in
                    audit) options="$options --json" ;;
                    passphrase) options="$options --rounds" ;;
                esac
                COMPREPLY=($(compgen -W "$options" -- "$cur"))
            else
                _filedir
            fi
            ;;
        delete | where | rotate | revoke)
            if [[ $cur == -* ]]; then
                local options="--help"
                case $command in
                    delete) options="$options --yes" ;;
                    where) options="$options --json --check --probe-profiles" ;;
                    rotate) options="$options --dry-run" ;;
                    revoke) options="$options --identity --yes --dry-run" ;;
                esac
                COMPREPLY=($(compgen -W "$options" -- "$cur"))
            else
                _filedir pub
            fi
            ;;
    esac
} &&
    complete -F _vantrel_cli vantrel-cli
