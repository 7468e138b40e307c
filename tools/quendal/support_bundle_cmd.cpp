// quendal support-bundle: what a support desk escalates, in one zip archive — the journal, the
// wire trace, the status log in UTF-8, the doctor's report and the versions — with card data
// masked again in every file, whatever its source wrote.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "card_scrub.h"
#include "commands.h"
#include "doctor.h"
#include "gbk.h"
#include "journal_book.h"
#include "platform/clock.h"
#include "quendal/card_trans.h"
#include "tool_platform.h"
#include "zip_writer.h"

namespace quendal_tool {

namespace {

const char kBundleUsage[] =
    "usage: quendal support-bundle [--request \"<request line>\"] [--] FILE\n"
    "Writes FILE, a new zip archive readable by its owner only, holding:\n"
    "  journal.jsonl    the transaction journal (QUENDAL_JOURNAL)\n"
    "  trace.txt        the wire trace (QUENDAL_TRACE)\n"
    "  status-log.txt   the status log (QUENDAL_STATUS_LOG), converted from GBK to UTF-8\n"
    "  doctor.txt       quendal doctor's report (and doctor.json); with --request, the terminal\n"
    "                   and the hosts of that request line are tried too\n"
    "  versions.txt     the command's and library's versions and the system\n"
    "  README.txt       what was taken from where, what was left out and why\n"
    "Card data is masked in every file: each run of 13 to 19 digits that passes the Luhn check,\n"
    "and each run of more than 19 digits, keeps its first six and last four digits; an expiry or\n"
    "track data next to it is starred; the same is done to digits written as hex bytes (\"36 "
    "32\",\n"
    "\"3632\"). A file that is not set, missing\n"
    "or not a regular file is left out and said so. Exit status: 0 written, 1 the archive could\n"
    "not be written (an existing FILE is never overwritten), 2 a usage error.\n";

// Feeds the file at `path` through `scrubber` into the current entry; GBK input is converted to
// UTF-8 first, a whole character at a time. False with `why` when it could not be read; a cut at
// the archive's size limit is said in `why` too, with true.
bool add_file(ZipWriter* zip, const std::string& path, bool gbk, CardScrubber* scrubber,
              std::string* why) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    *why = "cannot be opened";
    return false;
  }
  std::vector<char> block(64 * 1024);
  std::string carry;
  bool cut = false;
  size_t n;
  while (!cut && (n = std::fread(block.data(), 1, block.size(), in)) > 0) {
    std::string bytes(block.data(), n);
    if (gbk) {
      carry += bytes;
      size_t whole = 0;
      while (whole < carry.size()) {
        const size_t width = static_cast<unsigned char>(carry[whole]) < 0x80 ? 1 : 2;
        if (whole + width > carry.size()) break;
        whole += width;
      }
      bytes = gbk_to_utf8(carry.substr(0, whole));
      carry.erase(0, whole);
    }
    if (!zip->Write(scrubber->Feed(bytes.data(), bytes.size()))) cut = true;
  }
  const bool read_error = std::ferror(in) != 0;
  std::fclose(in);
  if (!cut) {
    std::string rest = gbk ? gbk_to_utf8(carry) : std::string();
    rest = scrubber->Feed(rest.data(), rest.size()) + scrubber->Finish();
    if (!zip->Write(rest)) cut = true;
  }
  if (read_error) {
    *why = "a read failed part way: the entry holds what was read before";
  } else if (cut) {
    *why = "cut at the archive's size limit";
  }
  return true;
}

std::string card_numbers(int n) {
  return std::to_string(n) + (n == 1 ? " card number" : " card numbers");
}

struct Input {
  const char* variable;
  const char* entry;
  bool gbk;
};

}  // namespace

int cmd_support_bundle(int argc, char** argv) {
  bool have_request = false;
  std::string request;
  std::vector<std::string> words;
  CommandLine options("quendal support-bundle", kBundleUsage);
  options.Text("--request", "a request line", &request, &have_request);
  options.Words(&words);
  const int parsed = options.Parse(argc, argv);
  if (parsed >= 0) return parsed;
  if (words.size() != 1) return options.Refuse(words.empty() ? "no FILE given" : "one FILE only");
  std::string line;
  std::string why;
  if (have_request && !doctor_request(request, &line, &why)) return options.Refuse(why);

  const std::string out_path = native_path(words[0]);
  FILE* out = create_private_file(out_path, &why);
  if (out == nullptr) {
    std::fprintf(stderr, "quendal support-bundle: cannot create %s: %s\n", shown(words[0]).c_str(),
                 why.c_str());
    return 1;
  }

  const std::string now = quendal::local_date_time();
  ZipWriter zip(out, now);
  std::string readme =
      "Quendal support bundle, made " + now + " by quendal " + QUENDAL_VERSION_STRING +
      ".\nCard data was masked in every file (quendal support-bundle --help says how).\n\n";
  int masked_total = 0;
  // Every entry goes through a scrubber, the command's own texts too.
  auto add_text = [&](const char* name, const std::string& text) {
    CardScrubber scrubber;
    std::string clean = scrubber.Feed(text.data(), text.size()) + scrubber.Finish();
    masked_total += scrubber.Masked();
    return zip.Begin(name) && zip.Write(clean);
  };

  const Input inputs[] = {{"QUENDAL_JOURNAL", "journal.jsonl", false},
                          {"QUENDAL_TRACE", "trace.txt", false},
                          {"QUENDAL_STATUS_LOG", "status-log.txt", true}};
  bool ok = true;
  for (const Input& input : inputs) {
    const char* value = std::getenv(input.variable);
    std::string note = std::string(input.entry) + ": ";
    if (value == nullptr || *value == '\0') {
      note += "left out: " + std::string(input.variable) + " is not set";
    } else {
      const FileFacts facts = file_facts(value);
      const std::string from = std::string("from ") + input.variable + "=" + value;
      if (!facts.exists) {
        note += "left out: " + from + " does not exist";
      } else if (!facts.regular) {
        note += "left out: " + from + " is not a regular file";
      } else {
        CardScrubber scrubber;
        std::string problem;
        ok = zip.Begin(input.entry) && ok;
        if (!add_file(&zip, value, input.gbk, &scrubber, &problem)) {
          note += "left out: " + from + " " + problem;
        } else {
          masked_total += scrubber.Masked();
          note += from + (input.gbk ? ", converted from GBK" : "") + ", " +
                  std::to_string(zip.EntrySize()) + " bytes, " + std::to_string(scrubber.Masked()) +
                  " card numbers masked" + (problem.empty() ? "" : "; " + problem);
        }
      }
    }
    readme += note + "\n";
  }

  const DoctorReport report = run_doctor(have_request ? &line : nullptr);
  ok = add_text("doctor.txt", doctor_text(report)) && ok;
  ok = add_text("doctor.json",
                doctor_json(report).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
                    "\n") &&
       ok;
  std::string versions = std::string("quendal ") + QUENDAL_VERSION_STRING + "\nlibrary " +
                         QUENDAL_VERSION_STRING + " (built into the command)\nsystem " +
                         system_description() + "\n";
  ok = add_text("versions.txt", versions) && ok;
  readme += "doctor.txt, doctor.json: " +
            std::string(have_request ? "with the request line given"
                                     : "without a request line (terminal and hosts not tried)") +
            "\nversions.txt\n";
  ok = add_text("README.txt", readme) && ok;
  ok = zip.Finish() && ok;
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "quendal support-bundle: writing %s failed; it is removed\n",
                 shown(words[0]).c_str());
    remove_file_now(out_path.c_str());
    return 1;
  }
  std::fputs(shown(readme).c_str(), stdout);
  std::printf("wrote %s (%s masked)\n", shown(words[0]).c_str(),
              card_numbers(masked_total).c_str());
  return 0;
}

}  // namespace quendal_tool
