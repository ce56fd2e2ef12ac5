// The toolkit's floor: a bare Qt Widgets window laid out as the tool's
// window, with the same controls, places, texts, lists and fonts, and
// nothing behind them.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Sets position and size in the parent's coordinates and returns the same pointer, so a control is
// made, placed and further set up in one expression.
template <class Control>
Control* Place(Control* control, int left, int top, int width, int height)
{
    control->setGeometry(left, top, width, height);
    return control;
}

// The size is in pixels, not points, so text size does not follow the screen's dots per inch.
QFont Font(const char* family, int pixels, bool bold = false)
{
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The box belongs to parent and keeps the items in the given order; editable lets text outside the
// list be typed.
QComboBox* List(QWidget* parent, const QStringList& items, bool editable)
{
    auto* box = new QComboBox(parent);
    box->setEditable(editable);
    box->addItems(items);
    return box;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("KX7 設定/校正プログラム");
    // A fixed size, so the window cannot be resized away from the absolute places below.
    window.setFixedSize(488, 358);
    // Children without a font of their own inherit this one; labels and values override it.
    window.setFont(Font("IPAPGothic", 12));
    QFont label = Font("IPAGothic", 16);
    QFont value = Font("IPAGothic", 16, true);

    Place(new QLineEdit(&window), 24, 16, 241, 20)->setReadOnly(true);
    Place(new QLineEdit(&window), 272, 16, 121, 20)->setReadOnly(true);
    // Controls inside a panel are placed relative to that panel, not the window.
    QFrame* panel1 = Place(new QFrame(&window), 24, 56, 241, 177);
    Place(new QLabel("ＦＳ表示 = ", panel1), 24, 28, 88, 16)->setFont(label);
    Place(new QLineEdit("050000", panel1), 136, 24, 73, 24)->setFont(value);
    Place(new QLabel("計測周波数 = ", panel1), 24, 62, 104, 16)->setFont(label);
    Place(List(panel1, {"5Hz", "10Hz", "20Hz", "50Hz", "60Hz", "100Hz", "200Hz", "400Hz", "800Hz", "960Hz", "1200Hz"},
               true),
          136, 64, 97, 20);
    Place(new QPushButton("設定書換え", panel1), 40, 128, 75, 25);
    Place(new QPushButton("設定読出し", panel1), 136, 128, 75, 25);
    QFrame* panel2 = Place(new QFrame(&window), 272, 56, 185, 73);
    Place(new QPushButton("ゼロ校正", panel2), 48, 24, 89, 25);
    QFrame* panel3 = Place(new QFrame(&window), 272, 136, 185, 97);
    Place(new QLabel("荷重値 =", panel3), 16, 21, 61, 16)->setFont(Font("IPAPGothic", 16));
    Place(new QLineEdit("050000", panel3), 88, 17, 81, 24)->setFont(value);
    Place(new QPushButton("荷重校正", panel3), 48, 56, 89, 25);
    QStringList ports;
    for (int n = 1; n <= 20; ++n) ports << "COM" + QString::number(n);
    // An empty entry after COM1 to COM20.
    ports << "";
    // Index 2 is COM3.
    Place(List(&window, ports, false), 380, 244, 73, 20)->setCurrentIndex(2);
    Place(new QCheckBox("38.4k Baud", &window), 256, 248, 81, 17);
    Place(new QPushButton("接続確認", &window), 380, 272, 75, 25);
    Place(new QPushButton("終了", &window), 380, 304, 75, 25);
    // A QFrame draws no border by default, so each panel gets a raised one here.
    for (QFrame* panel : {panel1, panel2, panel3}) panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    window.show();
    // Blocks in the event loop until the window closes.
    return app.exec();
}
