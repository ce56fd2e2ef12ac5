// The toolkit's floor: a bare Qt Widgets window of the tool's size with as
// many controls of the same kinds in the same fonts, and nothing behind them.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(488, 358);
    QFont proportional("IPAPGothic");
    proportional.setPixelSize(12);
    QFont fixed("IPAGothic");
    fixed.setPixelSize(16);
    QFont bold = fixed;
    bold.setBold(true);
    window.setFont(proportional);
    for (int i = 0; i < 3; ++i) new QFrame(&window);
    for (int i = 0; i < 3; ++i) (new QLabel("label", &window))->setFont(i < 2 ? fixed : proportional);
    for (int i = 0; i < 4; ++i) (new QLineEdit("050000", &window))->setFont(i < 2 ? bold : proportional);
    for (int i = 0; i < 6; ++i) new QPushButton("button", &window);
    for (int i = 0; i < 2; ++i) {
        auto* box = new QComboBox(&window);
        for (int item = 0; item < 11; ++item) box->addItem(QString::number(item));
    }
    new QCheckBox("38.4k Baud", &window);
    int y = 0;
    for (QWidget* child : window.findChildren<QWidget*>()) child->setGeometry(10, y += 18, 100, 16);
    window.show();
    return app.exec();
}
