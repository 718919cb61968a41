# Where an installation puts KESTRUN (docs/install.md). Included before the subsystem folders: the
# settings code compiles in the settings file and the data folder named here, so the program
# looks where the installation puts them.
#
#   <prefix>/bin/kestrun, kestrun-dfu, kestrun-fw   links into the private folder
#   <prefix>/lib/kestrun/                           the programs, Tamsel.so, drivers, libraries (RPATH $ORIGIN)
#   /etc/kestrun/kestrun.conf                       installation settings
#   /var/lib/kestrun/ (and firmware/)               the maker's printer support images
#
# The settings and the data folder are absolute whatever the prefix: the package is built for
# prefix /usr, a hand-made `cmake --install` may use another, and the program reads one place.
include(GNUInstallDirs)

set(KESTRUN_INSTALL_PRIVATE_DIR lib/kestrun CACHE STRING
    "Folder (below the prefix) of the programs, the plug-in, the drivers and the libraries")
set(KESTRUN_SYSCONF_DIR /etc/kestrun CACHE PATH "Folder of the installation settings (kestrun.conf)")
set(KESTRUN_DATA_DIR /var/lib/kestrun CACHE PATH "Folder where the maker's printer support images are dropped")
