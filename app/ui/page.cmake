# Fills the page template with the product and vendor facts of cmake/Product.cmake and
# sets ORL_UI_INDEX to the generated index.html in the build tree.
function(orl_ui_page out_var)
  set(in ${CMAKE_CURRENT_LIST_DIR}/index.html.in)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/ui/index.html)
  # The facts go into HTML text and attributes, so escape the markup characters.
  foreach(v ORL_PRODUCT_NAME ORL_PRODUCT_VERSION ORL_PRODUCT_TAGLINE ORL_VENDOR_NAME
            ORL_VENDOR_ADDRESS ORL_VENDOR_PHONE ORL_VENDOR_WEB ORL_VENDOR_SUPPORT_CHAT)
    set(t "${${v}}")
    string(REPLACE "&" "&amp;" t "${t}")
    string(REPLACE "<" "&lt;" t "${t}")
    string(REPLACE ">" "&gt;" t "${t}")
    string(REPLACE "\"" "&quot;" t "${t}")
    set(${v} "${t}")
  endforeach()
  string(SUBSTRING "${ORL_PRODUCT_NAME}" 0 1 ORL_INITIAL)
  configure_file(${in} ${out} @ONLY)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
orl_ui_page(ORL_UI_INDEX)
