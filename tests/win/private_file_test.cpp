// The library's own files on Windows: a new one lets in the user the process runs as and no one
// else, nothing taken from the folder; an existing one is opened as it stands; a device is no file
// of ours. A relative journal path is made absolute against the current folder.
#include "platform/private_file.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <string>
#include <vector>

#include "journal/journal_file.h"
#include "support/test_env.h"

namespace quendal {
namespace {

// The SID of the user this process runs as.
std::vector<BYTE> token_user() {
  HANDLE token = nullptr;
  std::vector<BYTE> user;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return user;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  user.resize(size);
  if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
  CloseHandle(token);
  return user;
}

// The entries of the file's DACL that let in anyone but the user this process runs as and the
// system itself (LocalSystem, which wine names in every file's DACL), as SID strings; "null DACL"
// when everyone is let in.
std::vector<std::string> others_let_in(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {"unreadable"};
  }
  std::vector<std::string> others;
  if (dacl == nullptr) others.push_back("null DACL");
  const std::vector<BYTE> user = token_user();
  PSID me = user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  BYTE system[SECURITY_MAX_SID_SIZE];
  DWORD system_size = sizeof system;
  CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size);
  for (WORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((me != nullptr && EqualSid(sid, me)) || EqualSid(sid, system)) continue;
    char* text = nullptr;
    others.push_back(ConvertSidToStringSidA(sid, &text) ? text : "?");
    if (text != nullptr) LocalFree(text);
  }
  LocalFree(descriptor);
  return others;
}

TEST(PrivateFile, NewFileIsTheUsersAloneAndAnExistingOneIsTakenAsItStands) {
  const std::string path = quendal_test::make_temp_file();
  ASSERT_FALSE(path.empty());
  DeleteFileA(path.c_str());
  bool created = false;
  intptr_t file = open_private_file(path.c_str(), "the test file", true, &created);
  ASSERT_NE(file, kNoPrivateFile);
  EXPECT_TRUE(created);
  HANDLE h = reinterpret_cast<HANDLE>(file);
  // Read by name: the library's handle has no right to read the descriptor; the owner has.
  EXPECT_EQ(others_let_in(path), std::vector<std::string>());

  // Made without the descriptor, a file takes the folder's rules, which let others in (under wine
  // Everyone, on Windows the Administrators): the check sees them.
  const std::string plain = quendal_test::make_temp_file();
  EXPECT_NE(others_let_in(plain), std::vector<std::string>());
  DeleteFileA(plain.c_str());

  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "one\n", 4, &written, nullptr));
  CloseHandle(h);
  file = open_private_file(path.c_str(), "the test file", false, &created);
  ASSERT_NE(file, kNoPrivateFile);
  EXPECT_FALSE(created);
  CloseHandle(reinterpret_cast<HANDLE>(file));
  DeleteFileA(path.c_str());

  // A device would hold a write up or swallow it.
  EXPECT_EQ(open_private_file("NUL", "the test file", false, &created), kNoPrivateFile);
}

TEST(PrivateFile, RelativeJournalPathIsMadeAbsolute) {
  char folder[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(sizeof folder, folder), 0u);
  std::string expected = folder;
  if (expected.back() != '\\') expected += '\\';
  EXPECT_EQ(journal::absolute_path("till.jsonl"), expected + "till.jsonl");
  EXPECT_EQ(journal::absolute_path("C:\\till\\journal.jsonl"), "C:\\till\\journal.jsonl");
}

}  // namespace
}  // namespace quendal
