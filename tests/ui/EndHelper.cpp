// A window that scans a card into a destination, for the tests of how the process ends
// from outside: it is started as the program starts (the same process end installed
// after the window), and prints "SUMMARY" at the summary, then ends with status 0.
//   gf_end_helper FOLDER
//     The destination is FOLDER/out/, through a stand-in writer of 1 MiB/s: the card's
//     one found file (3 MiB) takes 3 s to write; "SAVING" is printed as it begins.
//   gf_end_helper FOLDER DEST AVI_MIB
//     The destination is DEST, through the program's own writer: the card holds a
//     picture (also written to FOLDER/picture.jpg, for the test to compare), then an AVI
//     of AVI_MIB MiB, then two more pictures.
// The settings are in FOLDER either way.
#include "Application.h"
#include "MainFormTest.h"
#include "ProcessEnd.h"
#include "TestWriter.h"

#include <QtCore/QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace gf;
using namespace gf::test;

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: gf_end_helper FOLDER [DEST AVI_MIB]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const bool real = argc == 4;
  const std::string dest = real ? std::string(argv[2]) + "/" : folder + "/out/";
  setenv("HOME", folder.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
  std::filesystem::create_directories(dest);
  RegisterModules();
  TApplication app(argc, argv);
  TSimulatedDrives platform;
  if (real) {
    const int frames = std::atoi(argv[3]) * 4;
    const std::vector<uint8_t> picture = MakeJpeg(1);
    WriteFile(folder + "/picture.jpg", picture);
    platform.AddDrive(
        'E', Removable(CardWith({picture, MakeAvi(frames, 256 << 10), MakeJpeg(2), MakeJpeg(3)})));
  } else {
    // A carve with nothing after it: 3 MiB, the JPEG limit.
    platform.AddDrive('E', Removable(CardWith({MakeJpeg(3)}, 8 << 20)));
  }
  TRegistry settings(folder + "/settings.reg");
  TTestDesktop desktop;
  desktop.OnShowText = [] {
    std::printf("SUMMARY\n");
    std::fflush(stdout);
    QCoreApplication::exit(0);
  };
  TFormMain form(platform, settings, desktop, {});
  form.Controller().SetDestPath(dest);
  if (!real) {
    auto writer = std::make_unique<TTestWriter>();
    writer->BytesPerSecond = 1 << 20;
    writer->OnSave = [] {
      std::printf("SAVING\n");
      std::fflush(stdout);
    };
    form.SetFileWriter(std::move(writer));
  }
  InstallProcessEnd();
  form.show();
  form.LBDrives->setCurrentRow(0);
  form.LBDrivesClick();
  QTimer::singleShot(0, &form, [&form] { form.SBStartClick(); });
  return app.exec();
}
