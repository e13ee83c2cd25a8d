#pragma once
// A control whose texts the translation of its form cannot read through the Qt widget classes it knows:
// the data grid's column headings. The control lists them and takes the translated ones back.
//
//     class DataGrid : public QTableView, public vb::Translatable { ... };
//
// The translation finds it with dynamic_cast and treats its headings as a grid's column captions; a
// control marked to keep its texts (vb::setKeepTexts) is left alone as any other.
#include <QString>

namespace vb {

class Translatable
{
public:
    virtual ~Translatable() = default;
    // Number of column headings; -1 when the control has none.
    virtual int translatableHeadingCount() const = 0;
    virtual QString translatableHeading(int index) const = 0;
    virtual void setTranslatableHeading(int index, const QString &text) = 0;
};

}  // namespace vb
