/*
 * Writes a bash completion script as one string: three look-up functions made of case rows, then a
 * fixed completer that calls them. BashCompletion visits every command and fills the three tables,
 * keyed by the command's path. When Tab is pressed, the completer rebuilds that path from the
 * words typed and asks the tables what fits. Both sides must therefore spell a path alike: names
 * joined by single spaces, empty at the top.
 */
#include "completion.h"

#include <vector>

namespace docs {
namespace {

std::string Joined(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
  return joined;
}

// {"request", "add"} gives "request add", the form the completer builds up in its own path
// variable.
std::string PathOf(const CommandDoc& command) { return Joined(command.path); }

// What the value of an option is: "" for a flag, "words A B" for a short list, "file", "dir",
// "line" (a device or one of the line's prefixes), or "any" for a value nothing can guess.
std::string ValueKind(const OptionDoc& option) {
  // The order decides: a flag is settled first, and choices come before the value's name, so a
  // FILE option with a short list offers the list.
  if (option.IsFlag()) return "";
  if (!option.choices.empty()) return "words " + Joined(option.choices);
  if (option.value == "FILE" || option.value == "DB") return "file";
  if (option.value == "DIR") return "dir";
  if (option.value == "LINE") return "line";
  // "any" still differs from a flag's "": it tells the completer that the next word is a value,
  // though there is nothing to offer for it.
  return "any";
}

// The options a command takes: its own, then those of its parents when it lets them through
// (--help and --version belong to each command alone).
std::vector<const OptionDoc*> OptionsOf(const CommandDoc& top, const CommandDoc& command) {
  std::vector<const OptionDoc*> options;
  for (const OptionDoc& option : command.options) {
    // Positionals are left out because this list is offered as words to type, and a positional's
    // name is never typed.
    if (!option.positional) options.push_back(&option);
  }
  std::vector<std::string> path = command.path;
  bool through = command.fallthrough;
  // Climbs one parent at a time. For "request add" it visits "request", then the top, and stops at
  // the first command that lets nothing through.
  while (!path.empty() && through) {
    path.pop_back();
    // Never null as long as command belongs to top's tree, since each shortened path is then the
    // path of one of its ancestors.
    const CommandDoc* parent = top.Subcommand(path);
    for (const OptionDoc& option : parent->options) {
      if (!option.positional && option.Long() != "--help" && option.Long() != "--version") options.push_back(&option);
    }
    // Whether to climb further is the parent's own setting, not that of the command the climb
    // began with.
    through = parent->fallthrough;
  }
  return options;
}

// The completion function itself, the same for every program; @F@ stands for its name.
constexpr const char* kCompleter = R"bash(
@F@() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev= option= path= word kind i skip=0
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  # The subcommands typed so far; an option's value is no subcommand.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == "=" ]]; then skip=1; continue; fi
    if ((skip)); then skip=0; continue; fi
    if [[ $word == -* ]]; then
      [[ -n $(@F@_value "$path" "$word") ]] && skip=1
    elif [[ " $(@F@_subcommands "$path") " == *" $word "* ]]; then
      path=${path:+$path }$word
    fi
  done
  # The value of an option: --db FILE, or --db=FILE, which bash splits at the "=".
  if [[ $cur == "=" ]]; then
    option=$prev
    cur=
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    option=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $prev == -* ]]; then
    option=$prev
  fi
  kind=$(@F@_value "$path" "$option")
  if [[ -n $option && -n $kind ]]; then
    case $kind in
      words\ *) mapfile -t COMPREPLY < <(compgen -W "${kind#words }" -- "$cur") ;;
      file) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
      dir) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
      line)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -W "tcp: file:" -- "$cur"; compgen -f -- "$cur")
        ;;
    esac
    return 0
  fi
  # An option, or a subcommand where there are some.
  if [[ $cur == -* || -z $(@F@_subcommands "$path") ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(@F@_options "$path")" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -W "$(@F@_subcommands "$path")" -- "$cur")
  fi
  return 0
}

)bash";

// Both texts go between double quotes unescaped, so they must hold no quote, dollar sign,
// backquote or backslash. The quotes also make bash compare the pattern literally, spaces
// included.
std::string Case(const std::string& pattern, const std::string& answer) {
  return "    \"" + pattern + "\") echo \"" + answer + "\" ;;\n";
}

}  // namespace

std::string BashCompletion(const CommandDoc& program) {
  // Bash names may not hold "-": centrala-sim's functions are _centrala_sim*.
  std::string function = "_" + program.name;
  // Only the function name changes; the closing complete line still registers it for the program's
  // name with its hyphen.
  for (char& c : function) c = c == '-' ? '_' : c;

  std::string subcommands;
  std::string options;
  std::string values;
  for (const CommandDoc* command : program.All()) {
    // A command without subcommands gets no row, so its look-up prints nothing and the completer
    // offers options even before a "-" is typed.
    if (!command->subcommands.empty()) {
      std::vector<std::string> names;
      for (const CommandDoc& subcommand : command->subcommands) names.push_back(subcommand.name);
      subcommands += Case(PathOf(*command), Joined(names));
    }
    std::vector<std::string> names;
    for (const OptionDoc* option : OptionsOf(program, *command)) {
      for (const std::string& name : option->names) names.push_back(name);
      // A flag gets no row here. The empty answer tells the completer not to skip the word after
      // it, which may be a subcommand.
      if (const std::string kind = ValueKind(*option); !kind.empty()) {
        // Each spelling needs its own row, as the user may type either one. At the top the path is
        // empty, so the pattern starts with a space, " --db", just as "$1 $2" does with an empty
        // $1.
        for (const std::string& name : option->names) values += Case(PathOf(*command) + " " + name, kind);
      }
    }
    options += Case(PathOf(*command), Joined(names));
  }

  std::string script = "# Bash completion for " + program.name +
                       ", written from its command line's definition by centrala-docs.\n\n"
                       "# The subcommands of the command at path $1.\n"
                       "@F@_subcommands() {\n  case $1 in\n" +
                       subcommands +
                       "  esac\n}\n\n"
                       "# The options of the command at path $1.\n"
                       "@F@_options() {\n  case $1 in\n" +
                       options +
                       "  esac\n}\n\n"
                       "# What option $2 of the command at path $1 takes: nothing for a flag, \"words ...\", file,\n"
                       "# dir, line or any.\n"
                       "@F@_value() {\n  case \"$1 $2\" in\n" +
                       values + "  esac\n}\n" + kCompleter + "complete -F @F@ " + program.name + "\n";
  // Done once over the finished script, so the tables, the completer and the complete line get the
  // same name. The search resumes at the name just put in, which works as long as that name holds
  // no "@F@" itself.
  for (std::size_t at = script.find("@F@"); at != std::string::npos; at = script.find("@F@", at)) {
    script.replace(at, 3, function);
  }
  return script;
}

}  // namespace docs
