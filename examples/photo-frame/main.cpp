// A photo frame: a picture of any size fitted to the panel with a caption in
// red over it, through the application layer (epd75::Frame, the picture
// import and epd75::Panel).
//   photo-frame PICTURE [CAPTION]
#include <cstdio>
#include <string>

#include <epd75/frame.h>
#include <epd75/panel.h>
#include <epd75/picture.h>
#include <gui/fonts.h>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: photo-frame PICTURE [CAPTION]\n");
    return 2;
  }
  epd75::Frame frame;
  try {
    frame = epd75::import_file(argv[1], {.fit = epd75::Fit::cover, .dither = epd75::Dither::atkinson});
  } catch (const epd75::Error& e) {
    std::fprintf(stderr, "photo-frame: %s\n", e.what());
    return 2;
  }
  const std::string caption = argc == 3 ? argv[2] : "";
  if (!caption.empty()) {
    frame.draw_rectangle(0, 440, 799, 479, epd75::Color::white, true);
    frame.draw_text(12, 448, caption, Font24, epd75::Color::red);
  }

  epd75::Panel panel;
  for (const epd75::Status& status : {panel.open(), panel.show(frame), panel.sleep()}) {
    if (!status) {
      std::fprintf(stderr, "photo-frame: %s\n", status.message.c_str());
      return 1;
    }
  }
  return 0;
}
