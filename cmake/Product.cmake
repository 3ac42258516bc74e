# Product and vendor facts shared by the page, the application's resources and the setup
# program. Change them here only.
set(ORL_PRODUCT_NAME "Orlinde")
set(ORL_PRODUCT_VERSION "3.0.1")
set(ORL_PRODUCT_TAGLINE "Bulk IP, password and time setup for ONVIF CCTV cameras.")
set(ORL_VENDOR_NAME "Veltrane")
set(ORL_VENDOR_ADDRESS "Veltrane Systems, 14 Harbour Road, Leith, Edinburgh EH6 6QT, United Kingdom")
set(ORL_VENDOR_PHONE "+44 131 496 0731")
set(ORL_VENDOR_WEB "https://www.veltrane.example")
set(ORL_VENDOR_SUPPORT_CHAT "https://www.veltrane.example/support")
