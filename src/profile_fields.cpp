/*
 * Gathers the texts of a profile or an activation, each paired with the words that name it in
 * messages, and hands them to refuse_hidden_controls in one call. Both overloads walk
 * kProfileFields, so a text field added to that table is covered here too.
 */
#include "profile_fields.hpp"

#include <vector>

namespace velmora {

Check validate_plain_texts(const Profile& p) {
  std::vector<PlainText> texts;
  for (const auto& f : kProfileFields) {
    if (f.required) {
      texts.push_back({f.words, p.*f.required});
    } else if (f.text) {
      // An unset text goes in as an empty view, since an empty optional must not be dereferenced.
      texts.push_back({f.words, (p.*f.text) ? std::string_view(*(p.*f.text)) : std::string_view()});
    } else if (f.list && p.*f.list) {
      for (const auto& entry : *(p.*f.list)) texts.push_back({f.words, entry, true});
    } else if (f.accounts && p.*f.accounts) {
      for (const auto& a : *(p.*f.accounts)) {
        texts.push_back({"account host", a.host, true});
        texts.push_back({"account username", a.username, true});
      }
    }
  }
  return refuse_hidden_controls(p.name, texts);
}

Check validate_plain_texts(const UpdateProfileInput& in) {
  std::vector<PlainText> texts;
  for (const auto& f : kProfileFields)
    if (f.input_text) texts.push_back({f.words, in.*f.input_text});
  // Accounts have no input_text member, so the loop above passes them by.
  for (const auto& a : in.accounts) {
    texts.push_back({"account host", a.host, true});
    texts.push_back({"account username", a.username, true});
  }
  return refuse_hidden_controls(in.name, texts);
}

}  // namespace velmora
