#pragma once
// The pictures on the program's buttons (namespace `vb`), drawn at run time: no image files to ship.
//
// Each picture is drawn on a 24 x 24 grid and held in the icon at 24 and 48 pixels, so it stays sharp on
// screens at twice the resolution; Qt scales it for other sizes and greys it when the button is disabled.
#include <QIcon>

namespace vb {

enum class ToolIcon {
    Premises,          // house: the premises of a card
    Card,              // id card: shows or hides the card window
    Publications,      // open book
    Materials,         // cardboard box
    StructureHistory,  // rising line chart: the structure's history
    Delete,            // trash can
    MassChange,        // pencil over rows: changes a field in many cards
    Print,             // printer
    Census,            // group of people: the structure's census
    Statistics,        // bar chart
    Spreadsheet,       // sheet with a grid: Excel export
    Logo,              // the program's mark
};

QIcon toolIcon(ToolIcon which);

}  // namespace vb
