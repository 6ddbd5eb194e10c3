/*
 * Stacks telnet over the inherited connection and the link over telnet.
 */
#include "link/inherited_link.h"

#include "platform/netfd.h"

InheritedLink::InheritedLink()
    : connection_(plat::inherited_link_fd()),
      telnet_(connection_),
      link_(telnet_, plat::inherited_link_modes()) {}
