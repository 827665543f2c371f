// The registration sink, the fragment list and loading stand-in component
// libraries (ELF shared objects named like PE libraries).
#include "archive/registration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/archive/pe_image.h"
#include "tests/archive/test_util.h"

namespace qlpack {
namespace {

using testing::ScratchFolder;

// Checks registration from its smallest piece upwards: GUID text, the growing fragment list, the
// sink's function tables, then whole libraries passed to RegisterComponent. The sink is driven
// through its raw tables, as a component library would do it, and appends to a FragmentList that
// the test owns and frees. The library tests share a fixture with a scratch folder, which also
// resets the process's current folder because loading a library moves it.
TEST(GuidToText, RegistryFormUpperCase) {
  char text[kGuidTextLength + 1];
  GuidToText(kSinkInterfaceId, text);
  EXPECT_STREQ(text, "{DFDA1301-69F2-11D4-8EA9-0001031CB0AB}");
  GuidToText(QlsGuid{0x0000000Au, 0x000Bu, 0x00C0u, {0, 0xFF, 1, 2, 3, 4, 5, 0xAB}}, text);
  EXPECT_STREQ(text, "{0000000A-000B-00C0-00FF-0102030405AB}");
  EXPECT_EQ(std::string(text).size(), kGuidTextLength);
}

TEST(FragmentList, GrowsByDoublingAndCutsLongTexts) {
  FragmentList list;
  int32_t capacities[5];
  for (int i = 0; i < 5; ++i) {
    // The name is a temporary that dies with this statement, so reading items[3] later relies on
    // the list keeping its own copy.
    ASSERT_EQ(AppendFragment(&list, ("f" + std::to_string(i)).c_str(), ""), kOk);
    capacities[i] = list.capacity;
  }
  EXPECT_EQ(capacities[0], 1);
  EXPECT_EQ(capacities[1], 2);
  EXPECT_EQ(capacities[2], 4);
  EXPECT_EQ(capacities[4], 8);
  EXPECT_STREQ(list.items[3].name, "f3");
  std::string longName(80, 'n');
  ASSERT_EQ(AppendFragment(&list, longName.c_str(), "{x}"), kOk);
  // At most kFragmentNameSize - 1 characters are kept, leaving a place for the terminator; a
  // longer name still returns kOk.
  EXPECT_EQ(std::string(list.items[5].name), longName.substr(0, kFragmentNameSize - 1));
  EXPECT_STREQ(list.items[5].classId, "{x}");
  FreeFragments(&list);
  EXPECT_EQ(list.items, nullptr);
  EXPECT_EQ(list.count, 0);
}

TEST(RegistrationSink, InterfaceTablesAndReferenceCount) {
  RegistrationSink* sink = RegistrationSink::Create();
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->ReferenceCount(), 1u);
  QlsSink* main = sink->MainInterface();
  ASSERT_EQ(static_cast<void*>(main), static_cast<void*>(sink));

  // A non-null start value makes it visible that the call wrote the pointer.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(main->table->QueryInterface(main, &kSinkInterfaceId, &out), 0);
  EXPECT_EQ(out, main);
  EXPECT_EQ(sink->ReferenceCount(), 2u);
  // A successful query adds a reference for the caller, who must release it; Release returns the
  // count that is left.
  EXPECT_EQ(main->table->Release(main), 1u);  // query then release: unchanged

  EXPECT_EQ(main->table->QueryInterface(main, &kUnknownInterfaceId, &out), 0);
  ASSERT_EQ(out, sink->UnknownView());
  // The base view acts on the same object.
  QlsSink* view = static_cast<QlsSink*>(out);
  // The view's first word points to its own, plainer table, so it is read from there and not
  // through the table member of QlsSink. The view has the type QlsSink* just to fit the
  // parameters, and calls through this table pass the view, not main.
  const QlsUnknownTable* plain = *reinterpret_cast<const QlsUnknownTable* const*>(out);
  EXPECT_EQ(plain->AddRef(view), 3u);
  void* again = nullptr;
  EXPECT_EQ(plain->QueryInterface(view, &kSinkInterfaceId, &again), 0);
  EXPECT_EQ(again, main);
  // Two since the query for the view, three after AddRef, four after the second query; the three
  // releases below return it to one.
  EXPECT_EQ(sink->ReferenceCount(), 4u);
  EXPECT_EQ(plain->Release(view), 3u);
  EXPECT_EQ(plain->Release(view), 2u);
  EXPECT_EQ(main->table->Release(main), 1u);

  const QlsGuid other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  out = reinterpret_cast<void*>(1);
  // A refused query clears the output and takes no reference, so the count checked below is still
  // one.
  EXPECT_EQ(main->table->QueryInterface(main, &other, &out), -1000);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(main->table->QueryInterface(main, &kSinkInterfaceId, nullptr), -1002);
  EXPECT_EQ(main->table->Reserved(main, 42), 0);
  EXPECT_EQ(sink->ReferenceCount(), 1u);

  FragmentList fragments;
  // The sink appends to the test's list without owning it: the list is still there to be freed
  // after the last release destroys the sink.
  sink->SetFragments(&fragments);
  const QlsGuid id = {0x12345678u, 0x9ABCu, 0xDEF0u, {1, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  EXPECT_EQ(main->table->AddFragment(main, &id, "One", nullptr), 0);
  EXPECT_EQ(main->table->AddFragment(main, &other, "Two", nullptr), 0);
  ASSERT_EQ(fragments.count, 2);
  EXPECT_STREQ(fragments.items[0].name, "One");
  EXPECT_STREQ(fragments.items[0].classId, "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
  EXPECT_STREQ(fragments.items[1].name, "Two");
  EXPECT_EQ(main->table->Release(main), 0u);  // destroyed (checked by the sanitizers)
  FreeFragments(&fragments);
}

class RegisterComponentTest : public ::testing::Test {
 protected:
  // Loading moves the current folder; start each test from one that stays.
  void SetUp() override { std::filesystem::current_path(std::filesystem::temp_directory_path()); }
  // Runs before scratch_ is destroyed, so the process has left the scratch folder by the time it
  // is removed.
  void TearDown() override { SetUp(); }

  // Copies a stand-in library into the scratch folder under `name`.
  PathString Install(const std::string& standIn, const std::string& name) {
    // copy_file throws when the target exists, so a test that installs the same name twice needs a
    // subfolder for each copy.
    std::filesystem::copy_file(std::string(QLPACK_STAND_IN_DIR) + "/" + standIn, scratch_ / name);
    return PathString((scratch_ / name).c_str());
  }
  ScratchFolder scratch_;
};

TEST_F(RegisterComponentTest, RecordsWhatTheLibraryReports) {
  struct Case {
    const char* standIn;
    std::vector<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"Fragments0.dll", {{"Viewer.dll", ""}}},
      {"Fragments1.dll", {{"Viewer Fragment", "{12345678-9ABC-DEF0-0123-456789ABCDEF}"}}},
      {"Fragments2.dll",
       {{"Viewer Fragment", "{12345678-9ABC-DEF0-0123-456789ABCDEF}"},
        {"Viewer Extra", "{0000000A-000B-000C-0D0E-0F1011121314}"}}},
      {"NoEntry.dll", {{"Viewer.dll", ""}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::filesystem::create_directory(scratch_ / std::to_string(n));
    PathString path = Install(c.standIn, std::to_string(n++) + "/Viewer.dll");
    FragmentList fragments;
    ASSERT_EQ(RegisterComponent(path, &fragments), kOk) << c.standIn;
    // Must stop the test on a mismatch, because the loop below indexes expected by the list's
    // count.
    ASSERT_EQ(fragments.count, static_cast<int32_t>(c.expected.size())) << c.standIn;
    for (int32_t i = 0; i < fragments.count; ++i) {
      EXPECT_EQ(fragments.items[i].name, c.expected[i].first) << c.standIn;
      EXPECT_EQ(fragments.items[i].classId, c.expected[i].second) << c.standIn;
    }
    FreeFragments(&fragments);
  }
}

TEST_F(RegisterComponentTest, PeLibraryIsRecordedByItsFileName) {
  testing::WriteBytes(scratch_ / "Player.dll", testing::BuildPeImage());
  void* handle = reinterpret_cast<void*>(1);
  // The image is no ELF object, so loading is refused and the handle cleared. RegisterComponent
  // does not pass that refusal on: it returns kOk and records the file name with an empty class
  // ID.
  EXPECT_EQ(LoadComponentLibrary(PathString((scratch_ / "Player.dll").c_str()), &handle), kRefused);
  EXPECT_EQ(handle, nullptr);
  FragmentList fragments;
  ASSERT_EQ(RegisterComponent(PathString((scratch_ / "Player.dll").c_str()), &fragments), kOk);
  ASSERT_EQ(fragments.count, 1);
  EXPECT_STREQ(fragments.items[0].name, "Player.dll");
  EXPECT_STREQ(fragments.items[0].classId, "");
  FreeFragments(&fragments);
}

TEST_F(RegisterComponentTest, LoadingChangesTheFolderAndFindsExports) {
  PathString path = Install("Fragments1.dll", "Lib.dll");
  char before[4096];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  void* handle = nullptr;
  ASSERT_EQ(LoadComponentLibrary(path, &handle), kOk);
  ASSERT_NE(handle, nullptr);
  // The current folder is reported with symbolic links resolved, so the scratch path has to be
  // resolved too before comparing.
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(scratch_.path()));
  void* function = reinterpret_cast<void*>(1);
  EXPECT_EQ(FindExport(handle, "QLSRegisterComponent", &function), kOk);
  EXPECT_NE(function, nullptr);
  // The pointer still holds the address found above, so the null check shows that a failed lookup
  // clears it.
  EXPECT_EQ(FindExport(handle, "NotThere", &function), kRefused);
  EXPECT_EQ(function, nullptr);
  // Undoes the move made by the direct load, so that RegisterComponent starts from the folder that
  // the last check compares with.
  ASSERT_EQ(::chdir(before), 0);

  // Registering puts the folder back, so later relative paths still work.
  FragmentList fragments;
  ASSERT_EQ(RegisterComponent(path, &fragments), kOk);
  FreeFragments(&fragments);
  char after[4096];
  ASSERT_NE(::getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, before);
}

}  // namespace
}  // namespace qlpack
