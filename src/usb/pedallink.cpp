#include "usb/pedallink.h"

#include "common/pedalmodel.h"
#include "common/talvodevicetype.h"
#include "common/versionanswer.h"

#include <string>

std::unique_ptr<QZKBaseLibusb> PedalLink::create()
{
    auto link = std::make_unique<QZKBaseLibusb>();
    link->setDeviceType(DEVICE_HID);
    link->setIsNeedReport(true);
    return link;
}

LinkResult PedalLink::open(QZKBaseLibusb& link)
{
    const std::string product(Lp07.productCode);
    return LinkResult(link.Open(Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, product.c_str(), true));
}
