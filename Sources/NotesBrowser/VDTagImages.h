// The two small tag images the tag picker and the sidebar draw, each made once (18 x 10 points at the screen's
// scale) and shared: an empty one that holds a swatch's place, and the outline of a capsule drawn as a template in
// the tint (a tag's colour). Main queue only.
#pragma once

#include "UI/Image.h"

ui::ImagePtr vd_emptyTagImage();
ui::ImagePtr vd_tagTemplateImage();
