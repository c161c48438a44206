/*
 * Prints shell code for the calling shell to evaluate, since a process cannot change its parent's
 * environment. run_env turns a profile's include entries into git's numbered GIT_CONFIG_KEY_n and
 * GIT_CONFIG_VALUE_n variables, placed after those the shell already had. Two more variables note
 * the profile and where its entries begin, and a later run or --unset relies on them to replace or
 * remove just those. Its warnings go to t.err, because whatever is on t.out gets evaluated.
 * run_prompt prints ready snippets that call velmora status.
 */
#include "cli/env_verbs.hpp"

#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "base/utf8.hpp"
#include "claim.hpp"
#include "cli/cli_text.hpp"
#include "rules.hpp"
#include "shell_env.hpp"
#include "storage.hpp"

namespace velmora {

namespace {

enum class Shell { Posix, Fish };

// --shell, else the login shell's name; bash and zsh read the same lines.
Shell shell_of(const VerbRequest& r) {
  // SHELL holds a path, so "/usr/bin/fish" is cut to "fish". Any other name, or no SHELL at all,
  // gives the POSIX form.
  std::string name = r.shell;
  if (name.empty())
    if (const char* login = std::getenv("SHELL")) name = std::filesystem::path(login).filename().string();
  return name == "fish" ? Shell::Fish : Shell::Posix;
}

// A single-quoted word: in fish a backslash and a quote are escaped inside, elsewhere a
// quote ends the word and comes back escaped.
std::string quoted(Shell shell, std::string_view text) {
  // For it's the result is 'it'\''s' in a POSIX shell and 'it\'s' in fish. A lone backslash needs
  // no escape in POSIX single quotes.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += shell == Shell::Fish ? "\\'" : "'\\''";
    else if (c == '\\' && shell == Shell::Fish) out += "\\\\";
    else out += c;
  }
  return out + "'";
}

struct Lines {
  Shell shell;
  std::string text;
  // Only the value is quoted; the name goes in as it is and must be a plain variable name.
  void set(const std::string& name, std::string_view value) {
    text += (shell == Shell::Fish ? "set -gx " + name + " " : "export " + name + "=") + quoted(shell, value) + ";\n";
  }
  void unset(const std::string& name) { text += (shell == Shell::Fish ? "set -e " : "unset ") + name + ";\n"; }
};

std::string key_var(size_t i) { return "GIT_CONFIG_KEY_" + std::to_string(i); }
std::string value_var(size_t i) { return "GIT_CONFIG_VALUE_" + std::to_string(i); }

// Takes away the entries a previous `velmora env` set from `from` on, and its notes; the
// count goes back to the shell's own entries.
void take_away(Lines& out, const ShellEnv& env, size_t from) {
  // Removes just the numbered pairs; the callers write the count and the notes themselves. When
  // from has reached the count, nothing is printed.
  for (size_t i = from; i < env.count; ++i) {
    out.unset(key_var(i));
    out.unset(value_var(i));
  }
}

}  // namespace

int run_env(const VerbRequest& r, Terminal& t) {
  Lines out{shell_of(r), {}};
  auto before = shell_env();
  if (r.unset) {
    if (!before) {
      t.err << "velmora: this shell has no identity from velmora env: nothing to take away\n";
      return 0;
    }
    // With a base of 2 and a count of 5, the pairs 2, 3 and 4 go and the count returns to 2. With
    // a base of 0 the shell had no entries of its own, so the count is removed altogether.
    take_away(out, *before, before->base);
    if (before->base > 0) out.set("GIT_CONFIG_COUNT", std::to_string(before->base));
    else out.unset("GIT_CONFIG_COUNT");
    out.unset(kShellEnvProfile);
    out.unset(kShellEnvBase);
    t.out << out.text;
    return 0;
  }
  auto profiles = load_profiles();
  if (!profiles) return fail(t, profiles.error());
  const Profile* chosen = choose(t, *profiles, r.selector);
  if (!chosen) return 1;
  // The profile's whole include file: what its folders would get, accounts included.
  IncludeEntries entries = include_entries(*chosen, *profiles);
  // Only a warning: the entries that could be made are still set below.
  if (entries.key_problem)
    t.err << "velmora: warning: profile \"" << printable(trim(chosen->name)) << "\": " << printable(*entries.key_problem)
          << "\n";
  // Entries the shell had before any of ours stay, below ours: git lets the last one win.
  size_t base = before ? before->base : 0;
  // Without an earlier velmora env the whole count belongs to the shell, so the new pairs start
  // after it; text that is no number gives 0. After an earlier run the count includes our own
  // pairs, and taking it as the base would pile them up with each run.
  if (!before)
    if (const char* count = std::getenv("GIT_CONFIG_COUNT")) base = std::strtoul(count, nullptr, 10);
  std::string again = "velmora env " + shell_word(trim(chosen->name));
  out.text = "# " + (out.shell == Shell::Fish ? again + " --shell fish | source" : "eval \"$(" + again + ")\"") +
             " gives this shell alone the identity of profile \"" + printable(trim(chosen->name)) + "\"\n";
  // Numbers start at the base and i ends one past the last pair, which is the count git expects: a
  // base of 1 and three entries fill 1 to 3 and give 4.
  size_t i = base;
  for (const auto& [key, value] : entries.entries) {
    out.set(key_var(i), key);
    out.set(value_var(i), value);
    ++i;
  }
  // The earlier identity may have had more entries: if its count was 7 and i is now 4, the pairs 4
  // to 6 are removed. Lower numbers have just been overwritten.
  if (before) take_away(out, *before, i);
  out.set("GIT_CONFIG_COUNT", std::to_string(i));
  out.set(kShellEnvProfile, chosen->id);
  if (base > 0) out.set(kShellEnvBase, std::to_string(base));
  else out.unset(kShellEnvBase);
  t.out << out.text;
  return 0;
}

int run_prompt(const VerbRequest& r, Terminal& t) {
  // Each runs velmora once per prompt and shows the profile's name, else the e-mail address.
  static constexpr const char* kPosixBody = R"(  local line who
  line=$(velmora status --format '%e %p' 2>/dev/null) || return 0
  who=${line#* }
  [ -n "$who" ] || who=${line%% *}
)";
  // The POSIX body cuts the line at its first space: the rest is the profile's name, spaces
  // included, and when that is empty the address before the space is used. If velmora fails, the
  // function returns 0 and shows nothing.
  std::string s;
  if (r.shell == "bash") {
    // The single quotes around the call in PS1 keep it unexpanded until bash draws the prompt, so
    // it runs anew each time; the old PS1 is joined on at once.
    s = "# Who commits here, in front of the prompt (velmora prompt bash): add to ~/.bashrc\n"
        "__velmora_prompt() {\n" + std::string(kPosixBody) +
        "  [ -n \"$who\" ] && printf '(%s) ' \"$who\"\n"
        "}\n"
        "PS1='$(__velmora_prompt)'\"$PS1\"\n";
  } else if (r.shell == "zsh") {
    // zsh gives % a meaning in prompts, so each one in the name is doubled. Without prompt_subst
    // the call in PROMPT would be shown as text.
    s = "# Who commits here, in front of the prompt (velmora prompt zsh): add to ~/.zshrc\n"
        "__velmora_prompt() {\n" + std::string(kPosixBody) +
        "  [ -n \"$who\" ] && printf '(%s) ' \"${who//\\%/%%}\"\n"
        "}\n"
        "setopt prompt_subst\n"
        "PROMPT='$(__velmora_prompt)'\"$PROMPT\"\n";
  } else if (r.shell == "fish") {
    // The existing fish_prompt is copied under another name before it is redefined, and called at
    // the end. fish counts list items from 1, so [2] is the name and [1] the address.
    s = "# Who commits here, in front of the prompt (velmora prompt fish): add to ~/.config/fish/config.fish\n"
        "functions -q fish_prompt; and functions -c fish_prompt __velmora_fish_prompt\n"
        "function fish_prompt\n"
        "    set -l line (velmora status --format '%e %p' 2>/dev/null)\n"
        "    set -l who (string split -m1 ' ' -- $line)[2]\n"
        "    test -n \"$who\"; or set who (string split -m1 ' ' -- $line)[1]\n"
        "    test -n \"$who\"; and printf '(%s) ' $who\n"
        "    functions -q __velmora_fish_prompt; and __velmora_fish_prompt\n"
        "end\n";
  } else if (r.shell == "starship") {
    // The inner parentheses in format make starship leave the module out when the command prints
    // nothing.
    s = "# Who commits here, as a module (velmora prompt starship): add to ~/.config/starship.toml\n"
        "[custom.velmora]\n"
        "command = '''line=$(velmora status --format '%e %p') && who=${line#* } && printf %s \"${who:-${line%% *}}\"'''\n"
        "when = true\n"
        "shell = [\"sh\"]\n"
        "format = \"[($output )]($style)\"\n"
        "style = \"bold purple\"\n";
  } else {
    // Any name not matched above ends here, p10k among them. The % is doubled for the same reason
    // as in zsh.
    s = "# Who commits here, as a segment (velmora prompt p10k): add to ~/.p10k.zsh, then put velmora\n"
        "# into POWERLEVEL9K_LEFT_PROMPT_ELEMENTS (or the right ones)\n"
        "function prompt_velmora() {\n" + std::string(kPosixBody) +
        "  [ -n \"$who\" ] && p10k segment -f 208 -t \"${who//\\%/%%}\"\n"
        "}\n";
  }
  t.out << s;
  return 0;
}

}  // namespace velmora
