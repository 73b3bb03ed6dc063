// The version information and manifest that each program carries, read the way Windows reads them,
// and the device library's version information, which says what the programs' says.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The folders of the programs and of the device library, relative to this test's own folder (set
// by the build).
const wchar_t kProgramsFolder[] = KELVORA_PROGRAMS_FOLDER;
const wchar_t kLibraryFolder[] = KELVORA_LIBRARY_FOLDER;

// Gives a path next to the running test program, wherever the current directory is. The erase
// keeps the last separator, so C:\out\t.exe with the argument x\y.exe gives C:\out\x\y.exe.
// Without a separator, npos + 1 wraps to 0, the folder becomes empty and the argument comes back
// alone.
std::wstring BesideThisTest(const std::wstring& relative) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self, length);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return folder + relative;
}

std::wstring ProgramPath(const std::wstring& name) {
    return BesideThisTest(std::wstring(kProgramsFolder) + L"\\" + name + L".exe");
}

// The whole version information of a file; empty when it has none.
std::vector<char> VersionInformation(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<char> info(size);
    // A missing resource and a failed read both end as an empty vector, so callers need just one
    // check, and they make it before they query the data.
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, info.data())) info.clear();
    return info;
}

// A value of the string table of the first language the information names.
std::wstring VersionString(const std::vector<char>& info, const wchar_t* name) {
    WORD* translation = nullptr;
    UINT length = 0;
    // The query returns a pointer into info, not a copy, and gives the length in bytes: 4 is one
    // pair of WORDs, language and code page.
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translation), &length) ||
        length < 4) {
        return L"<no translation>";
    }
    // Eight hexadecimal digits and the terminator. The pair 0x0407 and 1200 (0x04B0) becomes
    // 040704B0, the name of the string table's block.
    wchar_t table[9];
    std::swprintf(table, 9, L"%04X%04X", translation[0], translation[1]);
    void* value = nullptr;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\") + table + L"\\" + name;
    // Missing and empty values return a visible marker, so a failed comparison prints something
    // readable.
    if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return L"<none>";
    // For a string value the length counts characters and can include the terminator. The loop
    // below strips it, as a trailing null would make the text unequal to a plain literal.
    std::wstring text(static_cast<const wchar_t*>(value), length);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

// Called once for each language of a resource; the parameter carries the address of the caller's
// vector. Returning TRUE keeps the enumeration going, so that a second language would be noticed.
BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR parameter) {
    reinterpret_cast<std::vector<WORD>*>(parameter)->push_back(language);
    return TRUE;
}

// The parameter is a program's file name without its extension; the tests build the path and the
// expected names from it.
class ProgramResources : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(ProgramResources, GermanVersionInformation) {
    const std::wstring name = GetParam();
    const std::vector<char> info = VersionInformation(ProgramPath(name));
    ASSERT_FALSE(info.empty()) << "no version information in the program";

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each half packs two 16-bit parts: 0x00010000 is 1 and 0, so the whole number is 1.0.0.0. It
    // is stored apart from the FileVersion string checked below, and the two can drift apart.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // Stops the test before translation[1] is read from a block too short to hold it.
    ASSERT_GE(length, 4u);
    EXPECT_EQ(translation[0], 0x0407);
    EXPECT_EQ(translation[1], 1200);

    EXPECT_EQ(VersionString(info, L"ProductName"), L"Kelvora");
    EXPECT_EQ(VersionString(info, L"FileVersion"), L"1.00");
    EXPECT_EQ(VersionString(info, L"ProductVersion"), L"1.00");
    EXPECT_EQ(VersionString(info, L"InternalName"), name);
    EXPECT_EQ(VersionString(info, L"OriginalFilename"), name + L".exe");
}

// Explorer shows the same product, version, maker and copyright for the library as for the
// program beside it.
TEST_P(ProgramResources, SaysWhatTheDeviceLibrarySays) {
    const std::vector<char> program = VersionInformation(ProgramPath(GetParam()));
    const std::vector<char> library =
        VersionInformation(BesideThisTest(std::wstring(kLibraryFolder) + L"\\iowkit.dll"));
    ASSERT_FALSE(program.empty());
    ASSERT_FALSE(library.empty()) << "no version information in iowkit.dll";
    for (const wchar_t* key :
         {L"ProductName", L"FileVersion", L"ProductVersion", L"CompanyName", L"LegalCopyright"}) {
        EXPECT_EQ(VersionString(program, key), VersionString(library, key)) << key;
        EXPECT_NE(VersionString(program, key), L"<none>") << key;
    }
    VS_FIXEDFILEINFO* programFixed = nullptr;
    VS_FIXEDFILEINFO* libraryFixed = nullptr;
    UINT length = 0;
    // Both pointers lead into the vectors above, which must stay alive and unchanged until the
    // last comparison.
    ASSERT_TRUE(VerQueryValueW(program.data(), L"\\", reinterpret_cast<void**>(&programFixed),
                               &length));
    ASSERT_TRUE(VerQueryValueW(library.data(), L"\\", reinterpret_cast<void**>(&libraryFixed),
                               &length));
    EXPECT_EQ(programFixed->dwFileVersionMS, libraryFixed->dwFileVersionMS);
    EXPECT_EQ(programFixed->dwFileVersionLS, libraryFixed->dwFileVersionLS);
    EXPECT_EQ(programFixed->dwProductVersionMS, libraryFixed->dwProductVersionMS);
    EXPECT_EQ(programFixed->dwProductVersionLS, libraryFixed->dwProductVersionLS);
}

TEST_P(ProgramResources, GermanResourcesAndManifest) {
    const std::wstring path = ProgramPath(GetParam());
    // Maps the file for its resources only, so the program's code does not run in the test
    // process.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);

    std::vector<WORD> languages;
    EnumResourceLanguagesW(module, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    // Compares the whole list: no version resource, a failed enumeration or a further language
    // beside German each fail here.
    EXPECT_EQ(languages, std::vector<WORD>{0x0407});

    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "no manifest with id 1";
    // The pointer leads into the mapped module and the data has no terminator. The string
    // therefore takes its length from SizeofResource, and copies the bytes while the module is
    // still loaded.
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    const std::string manifest(bytes, SizeofResource(module, found));
    for (const char* part : {"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "PerMonitorV2",
                             "Microsoft.Windows.Common-Controls", "6595b64144ccf1df"}) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
    FreeLibrary(module);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramResources,
                         ::testing::Values(L"Kelvora", L"Kelvora minimiert", L"Kelvora unsichtbar"),
                         [](const auto& info) {
                             // Test names may not contain spaces, so these are dropped: "Kelvora
                             // minimiert" becomes Kelvoraminimiert. The narrowing cast suits ASCII
                             // names; a name with other letters would need its own treatment.
                             std::string name;
                             for (const wchar_t* c = info.param; *c; ++c) {
                                 if (*c != L' ') name += static_cast<char>(*c);
                             }
                             return name;
                         });

}  // namespace
