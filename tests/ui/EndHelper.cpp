// A window that scans a card into a slow destination, for the tests of how the process
// ends from outside: it is started as the program starts (the same process end
// installed after the window), prints "SAVING" when the found file begins to be
// written (slowly, a MiB at a time into its part file) and "SUMMARY" at the summary,
// then ends with status 0.
//   gf_end_helper FOLDER      (the destination is FOLDER/out/, the settings in FOLDER)
#include "Application.h"
#include "MainFormTest.h"
#include "ProcessEnd.h"
#include "TestWriter.h"

#include <QtCore/QTimer>

#include <cstdio>
#include <filesystem>

using namespace gf;
using namespace gf::test;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gf_end_helper FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  setenv("HOME", folder.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
  std::filesystem::create_directories(folder + "/out");
  RegisterModules();
  TApplication app(argc, argv);
  TSimulatedDrives platform;
  // A carve with nothing after it: 3 MiB, the JPEG limit, written in about 3 s.
  platform.AddDrive('E', Removable(CardWith({MakeJpeg(3)}, 8 << 20)));
  TRegistry settings(folder + "/settings.reg");
  TTestDesktop desktop;
  desktop.OnShowText = [] {
    std::printf("SUMMARY\n");
    std::fflush(stdout);
    QCoreApplication::exit(0);
  };
  TFormMain form(platform, settings, desktop, {});
  form.Controller().SetDestPath(folder + "/out/");
  auto writer = std::make_unique<TTestWriter>();
  writer->BytesPerSecond = 1 << 20;
  writer->OnSave = [] {
    std::printf("SAVING\n");
    std::fflush(stdout);
  };
  form.SetFileWriter(std::move(writer));
  InstallProcessEnd();
  form.show();
  form.LBDrives->setCurrentRow(0);
  form.LBDrivesClick();
  QTimer::singleShot(0, &form, [&form] { form.SBStartClick(); });
  return app.exec();
}
