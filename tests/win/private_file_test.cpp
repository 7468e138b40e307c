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
#include "platform/private_file_win32.h"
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

// A well-known SID, in storage of its own.
struct Sid {
  explicit Sid(WELL_KNOWN_SID_TYPE kind) {
    DWORD size = sizeof bytes;
    CreateWellKnownSid(kind, nullptr, bytes, &size);
  }
  PSID get() { return bytes; }
  BYTE bytes[SECURITY_MAX_SID_SIZE];
};

// An access list of allow entries: who, what, and the entry's flags.
struct Allow {
  PSID sid;
  ACCESS_MASK mask;
  DWORD flags;
};
std::vector<BYTE> acl_of(const std::vector<Allow>& entries) {
  std::vector<BYTE> acl(1024);
  InitializeAcl(reinterpret_cast<PACL>(acl.data()), static_cast<DWORD>(acl.size()), ACL_REVISION);
  for (const Allow& e : entries) {
    AddAccessAllowedAceEx(reinterpret_cast<PACL>(acl.data()), ACL_REVISION, e.flags, e.mask, e.sid);
  }
  return acl;
}

// Whom an existing file's access list lets in besides its people: the rule by which the library
// warns and the doctor fails, on descriptors made here (wine keeps whatever list a file is given,
// but not every kind of entry, so the rule is checked apart from the files too).
TEST(PrivateFile, AccessListLetsInOthersBesidesOwnerSystemAndAdministrators) {
  const std::vector<BYTE> user = token_user();
  ASSERT_FALSE(user.empty());
  PSID me = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  Sid system(WinLocalSystemSid), admins(WinBuiltinAdministratorsSid), everyone(WinWorldSid),
      users(WinBuiltinUsersSid), signed_in(WinAuthenticatedUserSid), guests(WinBuiltinGuestsSid),
      owner_rights(WinCreatorOwnerRightsSid);
  const struct {
    const char* name;
    std::vector<Allow> entries;
    std::string expected;
  } cases[] = {
      {"the user alone", {{me, FILE_ALL_ACCESS, 0}}, ""},
      {"user, system and Administrators",
       {{me, FILE_ALL_ACCESS, 0}, {system.get(), GENERIC_ALL, 0}, {admins.get(), GENERIC_ALL, 0}},
       ""},
      {"Everyone may read",
       {{me, FILE_ALL_ACCESS, 0}, {everyone.get(), FILE_GENERIC_READ, 0}},
       "Everyone"},
      {"Users may append", {{users.get(), FILE_APPEND_DATA, 0}}, "Users"},
      {"three groups, each named once",
       {{guests.get(), GENERIC_READ, 0},
        {signed_in.get(), FILE_READ_DATA, 0},
        {users.get(), FILE_READ_DATA, 0},
        {guests.get(), FILE_WRITE_DATA, 0}},
       "Guests, Authenticated Users, Users"},
      {"seeing it is there is no access",
       {{everyone.get(), SYNCHRONIZE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0}},
       ""},
      {"an entry only for what is made inside",
       {{everyone.get(), GENERIC_ALL, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE}},
       ""},
      {"the owner's rights", {{owner_rights.get(), GENERIC_ALL, 0}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> acl = acl_of(c.entries);
    EXPECT_EQ(quendal::others_let_in(TRUE, reinterpret_cast<PACL>(acl.data()), admins.get()),
              c.expected);
  }
  // The owner is whoever the descriptor names, not only this user.
  std::vector<BYTE> acl = acl_of({{users.get(), GENERIC_ALL, 0}});
  EXPECT_EQ(quendal::others_let_in(TRUE, reinterpret_cast<PACL>(acl.data()), users.get()), "");
  // No list, or a null one, lets everyone do everything.
  EXPECT_EQ(quendal::others_let_in(FALSE, nullptr, me), "everyone (no access list)");
  EXPECT_EQ(quendal::others_let_in(TRUE, nullptr, me), "everyone (no access list)");
}

// On real files: one the library made is no one else's; one made with the folder's rules (under
// wine those let Everyone in) is seen as open to others, and that is what the library says of it
// when it opens it as a journal (its debugger output, read here by debugging a child that opens
// it).
TEST(PrivateFile, AnExistingFileOpenToOthersIsSaidOnceAsItIsOpened) {
  const std::string mine = quendal_test::make_temp_file();
  DeleteFileA(mine.c_str());
  bool created = false;
  intptr_t file = open_private_file(mine.c_str(), "the test file", false, &created);
  ASSERT_NE(file, kNoPrivateFile);
  CloseHandle(reinterpret_cast<HANDLE>(file));
  std::string who = "unread";
  ASSERT_TRUE(file_lets_others_in(mine.c_str(), &who));
  EXPECT_EQ(who, "");
  DeleteFileA(mine.c_str());

  const std::string plain = quendal_test::make_temp_file();
  ASSERT_TRUE(file_lets_others_in(plain.c_str(), &who));
  ASSERT_NE(who, "") << "this system's folder rules let no one else in; nothing to see";

  char self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
  std::string command =
      std::string("\"") + self + "\" --gtest_filter=PrivateFileChild.OpensTheJournalTwice";
  SetEnvironmentVariableA("QUENDAL_TEST_OPEN", plain.c_str());
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const bool started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE,
                                      DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &startup, &child);
  SetEnvironmentVariableA("QUENDAL_TEST_OPEN", nullptr);
  ASSERT_TRUE(started) << GetLastError();
  std::vector<std::string> said;
  for (bool running = true; running;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, 60000)) break;
    DWORD status = DBG_CONTINUE;
    if (event.dwDebugEventCode == OUTPUT_DEBUG_STRING_EVENT) {
      const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
      std::string text(info.nDebugStringLength, '\0');
      SIZE_T read = 0;
      ReadProcessMemory(child.hProcess, info.lpDebugStringData, &text[0], text.size(), &read);
      text.resize(read);
      while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
      if (text.find("quendal:") == 0) said.push_back(text);
    } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
      // The loader's breakpoint (a 32-bit one too, on 64-bit Windows) is the debugger's; any
      // other exception is the child's own to handle.
      const DWORD code = event.u.Exception.ExceptionRecord.ExceptionCode;
      if (code != EXCEPTION_BREAKPOINT && code != 0x4000001F) status = DBG_EXCEPTION_NOT_HANDLED;
    } else if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
      CloseHandle(event.u.CreateProcessInfo.hFile);
    } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
      CloseHandle(event.u.LoadDll.hFile);
    } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
      running = false;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  DWORD exit_code = 1;
  WaitForSingleObject(child.hProcess, 60000);
  GetExitCodeProcess(child.hProcess, &exit_code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  DeleteFileA(plain.c_str());
  EXPECT_EQ(exit_code, 0u);
  ASSERT_EQ(said.size(), 1u) << "said once for the path, though opened twice";
  EXPECT_EQ(said[0], "quendal: " + std::string(journal::kJournalName) + " " + plain +
                         " can be read or written by other users (its access list lets in " + who +
                         "); it may hold what the till showed: make it its owner's alone");
}

// The child of the test above: opens the file it is given as the journal is opened, twice.
TEST(PrivateFileChild, OpensTheJournalTwice) {
  char path[MAX_PATH];
  if (GetEnvironmentVariableA("QUENDAL_TEST_OPEN", path, sizeof path) == 0) {
    GTEST_SKIP() << "run by AnExistingFileOpenToOthersIsSaidOnceAsItIsOpened";
  }
  for (int i = 0; i < 2; ++i) {
    journal::JournalFile journal;
    ASSERT_TRUE(journal.Open(path));
    journal.Close();
  }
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
