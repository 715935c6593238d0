// The Qt peer of the encode: a PBM read into a QImage and saved as XBM by
// Qt's own writer, as a Qt program converts a picture. Built natively (Qt is
// not installed for i686) by bench/peers.sh.
//   qt_xbm IN.pbm OUT.xbm
#include <QImage>

#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: qt_xbm IN.pbm OUT.xbm\n");
        return 2;
    }
    QImage picture(QString::fromLocal8Bit(argv[1]));
    if (picture.isNull()) return 1;
    return picture.save(QString::fromLocal8Bit(argv[2]), "XBM") ? 0 : 1;
}
