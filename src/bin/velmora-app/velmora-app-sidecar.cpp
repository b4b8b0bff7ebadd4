/* Velmora app: subtitle files that sit beside a video.
 *
 * A video "film.mkv" takes "film.srt", or one with a language between the
 * names, "film.en.srt", "film.eng.vtt", "film.pt-BR.ass". The user's own
 * languages come first, in their order, then a file without a language,
 * then any other language; within each, the extensions in the order below,
 * then the names in byte order so the choice never depends on the
 * directory's listing order. */
#include "velmora-app-sidecar.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

constexpr const gchar *sidecar_extensions[] = {"srt", "vtt", "ass", "ssa"};

/* ISO 639-1 codes and the ISO 639-2 codes file names use for them (the
 * terminology code first, then the bibliographic one where it differs). */
constexpr struct {
  const gchar *two;
  const gchar *three[2];
} language_codes[] = {
    {"ar", {"ara"}},        {"bg", {"bul"}},        {"ca", {"cat"}},        {"cs", {"ces", "cze"}},
    {"da", {"dan"}},        {"de", {"deu", "ger"}}, {"el", {"ell", "gre"}}, {"en", {"eng"}},
    {"es", {"spa"}},        {"et", {"est"}},        {"eu", {"eus", "baq"}}, {"fa", {"fas", "per"}},
    {"fi", {"fin"}},        {"fr", {"fra", "fre"}}, {"gl", {"glg"}},        {"he", {"heb"}},
    {"hi", {"hin"}},        {"hr", {"hrv"}},        {"hu", {"hun"}},        {"id", {"ind"}},
    {"is", {"isl", "ice"}}, {"it", {"ita"}},        {"ja", {"jpn"}},        {"ko", {"kor"}},
    {"lt", {"lit"}},        {"lv", {"lav"}},        {"nb", {"nob"}},        {"nl", {"nld", "dut"}},
    {"nn", {"nno"}},        {"no", {"nor"}},        {"pl", {"pol"}},        {"pt", {"por"}},
    {"ro", {"ron", "rum"}}, {"ru", {"rus"}},        {"sk", {"slk", "slo"}}, {"sl", {"slv"}},
    {"sr", {"srp"}},        {"sv", {"swe"}},        {"th", {"tha"}},        {"tr", {"tur"}},
    {"uk", {"ukr"}},        {"vi", {"vie"}},        {"zh", {"zho", "chi"}},
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    c = g_ascii_tolower(c);
  return out;
}

/* The language of a locale name ("pt_BR.UTF-8" → "pt"), or "" for the
 * C and POSIX locales. */
std::string locale_language(const gchar *locale) {
  std::string_view name(locale);
  name = name.substr(0, name.find_first_of("_.@"));
  if (name == "C" || name == "POSIX")
    return {};
  return lower(name);
}

/* Whether a file's language tag ("en", "eng", "en-US", "pt_BR") names
 * @language (a two-letter code). */
bool tag_names(std::string_view tag, const std::string &language) {
  const std::string code = lower(tag.substr(0, tag.find_first_of("-_")));
  if (code == language)
    return true;
  for (const auto &entry : language_codes) {
    if (language != entry.two)
      continue;
    for (const gchar *three : entry.three) {
      if (three && code == three)
        return true;
    }
  }
  return false;
}

/* "en", "eng", "pt-BR", "zh_Hant": two or three letters, then optionally a
 * region or script of two to four letters or digits. */
bool looks_like_language_tag(std::string_view tag) {
  const size_t split = tag.find_first_of("-_");
  const std::string_view code = tag.substr(0, split);
  if (code.size() < 2 || code.size() > 3 ||
      !std::all_of(code.begin(), code.end(), [](char c) { return g_ascii_isalpha(c); }))
    return false;
  if (split == std::string_view::npos)
    return true;
  const std::string_view rest = tag.substr(split + 1);
  return rest.size() >= 2 && rest.size() <= 4 &&
         std::all_of(rest.begin(), rest.end(), [](char c) { return g_ascii_isalnum(c); });
}

struct candidate {
  size_t language_rank, extension_rank;
  std::string name;
  bool operator<(const candidate &other) const {
    return std::tie(language_rank, extension_rank, name) <
           std::tie(other.language_rank, other.extension_rank, other.name);
  }
};

} // namespace

/**
 * velmora_app_sidecar_choose:
 * @video_name: the video's file name
 * @names: (array zero-terminated=1): the names of the files beside it
 * @languages: (array zero-terminated=1): locale names, most wanted first
 *
 * Returns: (nullable): the name of the subtitle file to attach
 */
gchar *velmora_app_sidecar_choose(const gchar *video_name, const gchar *const *names,
                                  const gchar *const *languages) {
  const gchar *dot = strrchr(video_name, '.');
  const std::string base = dot && dot != video_name ? std::string(video_name, dot) : std::string(video_name);

  std::vector<std::string> wanted;
  for (const gchar *const *locale = languages; locale && *locale; locale++) {
    std::string language = locale_language(*locale);
    if (!language.empty() && std::find(wanted.begin(), wanted.end(), language) == wanted.end())
      wanted.push_back(std::move(language));
  }

  std::vector<candidate> found;
  for (const gchar *const *name = names; name && *name; name++) {
    std::string_view text(*name);
    if (text.size() <= base.size() + 1 || text.compare(0, base.size(), base) != 0 || text[base.size()] != '.')
      continue;
    const std::string_view rest = text.substr(base.size() + 1);
    const size_t last_dot = rest.rfind('.');
    const std::string extension = lower(last_dot == std::string_view::npos ? rest : rest.substr(last_dot + 1));
    const std::string_view tag =
        last_dot == std::string_view::npos ? std::string_view() : rest.substr(0, last_dot);

    const auto ext = std::find_if(std::begin(sidecar_extensions), std::end(sidecar_extensions),
                                  [&](const gchar *e) { return extension == e; });
    if (ext == std::end(sidecar_extensions))
      continue;

    size_t language_rank;
    if (tag.empty()) {
      language_rank = wanted.size();
    } else if (looks_like_language_tag(tag)) {
      const auto it = std::find_if(wanted.begin(), wanted.end(),
                                   [&](const std::string &language) { return tag_names(tag, language); });
      language_rank = it != wanted.end() ? static_cast<size_t>(it - wanted.begin()) : wanted.size() + 1;
    } else {
      continue;
    }
    found.push_back({language_rank, static_cast<size_t>(ext - std::begin(sidecar_extensions)), *name});
  }

  if (found.empty())
    return nullptr;
  return g_strdup(std::min_element(found.begin(), found.end())->name.c_str());
}

/**
 * velmora_app_sidecar_find:
 * @video: a local video file
 * @languages: (array zero-terminated=1): locale names, most wanted first
 *
 * Looks in the video's directory for its subtitle file.
 *
 * Returns: (transfer full) (nullable): the subtitle file, or %NULL
 */
GFile *velmora_app_sidecar_find(GFile *video, const gchar *const *languages) {
  if (!g_file_is_native(video))
    return nullptr;
  g_autoptr(GFile) directory = g_file_get_parent(video);
  g_autofree gchar *video_name = g_file_get_basename(video);
  if (!directory || !video_name)
    return nullptr;

  g_autoptr(GFileEnumerator) children = g_file_enumerate_children(
      directory, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
      G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  if (!children)
    return nullptr;

  g_autoptr(GPtrArray) names = g_ptr_array_new_with_free_func(g_free);
  while (GFileInfo *info = g_file_enumerator_next_file(children, nullptr, nullptr)) {
    if (g_file_info_get_file_type(info) == G_FILE_TYPE_REGULAR ||
        g_file_info_get_file_type(info) == G_FILE_TYPE_SYMBOLIC_LINK)
      g_ptr_array_add(names, g_strdup(g_file_info_get_name(info)));
    g_object_unref(info);
  }
  g_ptr_array_add(names, nullptr);

  g_autofree gchar *chosen =
      velmora_app_sidecar_choose(video_name, reinterpret_cast<const gchar *const *>(names->pdata), languages);
  return chosen ? g_file_get_child(directory, chosen) : nullptr;
}
