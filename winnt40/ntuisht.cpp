// The sheet operations of GNTUIDriver: the document and device property
// sheets, which the property-sheet service calls with reasons init, get
// information, set result and destroy, and the printer's properties.
#include <memory>
#include <string>
#include <new>
#include <vector>

#include "platform/spooler/winspool.h"
#include "services/devmode.h"
#include "services/osfactry.h"
#include "winnt40/cpsosui.h"
#include "winnt40/ntuidrv.h"

namespace zkui {
// Declared here because PrinterProperties hands it to the property-sheet service as the callback.
LONG DevicePropertySheetsEntry(PROPSHEETUI_INFO* info, LPARAM parameter);
}  // namespace zkui

namespace {

// The icon of the property-sheet service that device sheets show.
constexpr ULONG_PTR kDeviceSheetIcon = 64082;

}  // namespace

// EndSheet needs both objects alive, so it comes before the deletes. Either pointer may be null,
// which lets StartSheet clean up a half-made pair, and clearing them makes a repeated call
// harmless.
int32_t GNTUIDriver::EndDocumentSheet() {
  if (sheetHost_ && sheetRequest_) sheetHost_->EndSheet(sheetRequest_);
  delete sheetHost_;
  DeleteSheetRequest(sheetRequest_);
  sheetHost_ = nullptr;
  sheetRequest_ = nullptr;
  return 1;
}

// Only one sheet exists at a time, so one left over is ended first. The settings are loaded before
// the request is created. The caller still has to set access before it calls RunSheet.
int32_t GNTUIDriver::StartSheet(PROPSHEETUI_INFO* info, uint32_t pageKinds, const uint8_t* devmode) {
  if (sheetHost_ || sheetRequest_) EndDocumentSheet();
  LoadSettings(devmode);
  sheetRequest_ = CreateSheetRequest();
  sheetHost_ = sheetRequest_ ? new (std::nothrow) GCPSOSUI : nullptr;
  if (!sheetRequest_ || !sheetHost_) {
    EndDocumentSheet();
    return 0;
  }
  sheetRequest_->sheet = info->hComPropSheet;
  sheetRequest_->pageAdder = info->pfnComPropSheet;
  sheetRequest_->pageKinds = pageKinds;
  return 1;
}

int32_t GNTUIDriver::DocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM parameter) {
  // With info the header comes from lParamInit, because parameter then carries the data of the
  // reason. Without info, parameter is the header itself and the call is answered without a sheet.
  auto* header = reinterpret_cast<GDocumentPropertyHeader*>(info ? info->lParamInit : parameter);
  if (!header) return -1;
  if (!info) return DocumentPropertiesNoUI(header);
  const uint32_t flags = header->flags;
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      // The input device mode is used only when the caller flagged it; otherwise LoadSettings gets
      // null.
      if (!StartSheet(info, GUIData::kDocumentPages, (flags & zkui::DM_IN_BUFFER) ? header->input : nullptr)) {
        return 0;
      }
      uint32_t access = 0;
      // The order of the tests ranks the flags: no permission wins over advanced, and both win
      // over user default. A user-default call without the first two keeps access at 0, so its
      // settings are stored and no probe is made.
      if (flags & zkui::DM_NOPERMISSION) {
        access = GUIData::kReadOnly;
      } else if (flags & zkui::DM_ADVANCED) {
        access = GUIData::kNotStored;
      } else if ((flags & zkui::DM_USER_DEFAULT) == 0) {
        GOSFactory* factory = GetOSFactory();
        if (IsServerPrinter()) {
          // Otherwise a trial write decides, first through the present handle and then through the
          // administrator's. When the second succeeds, that handle stays in use for the life of
          // the sheet and is given back at the destroy reason.
          access = GUIData::kNotStored;
        } else if (!factory || !factory->SetPrinterDataDword(this, RWWString(u"RegWriteTest"), 1)) {
          // The probe only decides whether the settings are stored.
          if (!OpenAdminHandle()) {
            access = GUIData::kNotStored;
          } else {
            UseAdminHandle(1);
            if (!factory || !factory->SetPrinterDataDword(this, RWWString(u"RegWriteTest"), 1)) {
              // The driver is switched back before the handle is closed, so that it does not go on
              // using a closed one.
              UseAdminHandle(0);
              CloseAdminHandle();
              access = GUIData::kNotStored;
            }
          }
        }
      }
      sheetRequest_->access = access;
      const uint16_t run = sheetHost_->RunSheet(sheetRequest_, 0);
      info->Result = 0;
      return run != 0 ? 1 : 0;
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
      auto* out = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(parameter);
      if (!out) return 0;
      // 0x16 is the usual 6 with the bit 0x10 added.
      out->Flags = (flags & zkui::DM_USER_DEFAULT) ? 0x16 : 6;
      out->pTitle = header->printerName;
      GOSFactory* factory = GetOSFactory();
      out->hInst = factory ? factory->GetModuleHandle() : nullptr;
      out->IconID = 0;
      return 1;
    }
    case PROPSHEETUI_REASON_DESTROY:
      EndDocumentSheet();
      // Gives back a handle that the probe at the init reason left open, after the sheet has
      // ended.
      if (adminHandle_) {
        UseAdminHandle(0);
        CloseAdminHandle();
      }
      return 1;
    case PROPSHEETUI_REASON_SET_RESULT: {
      auto* result = reinterpret_cast<SETRESULT_INFO*>(parameter);
      if (!result) return 0;
      // Any other result, such as cancel, changes no settings and is only reported back. The
      // request may also be gone if the sheet was already ended.
      if (result->Result == CPSUI_OK && sheetRequest_) {
        const uint32_t access = sheetRequest_->access;
        // The second argument is 1 only when access has neither the read-only nor the not-stored
        // bit.
        ApplySettings(sheetRequest_->documentSettings,
                      (access & (GUIData::kReadOnly | GUIData::kNotStored)) == 0 ? 1 : 0);
        // The copy comes after ApplySettings so that the caller's buffer receives the new choices.
        // It needs an output flag as well as a buffer.
        if ((flags & (zkui::DM_OUT_BUFFER | zkui::DM_OUT_DEFAULT)) && header->output) {
          if (GPrinterSettings* settings = GetPrinterSettings()) settings->CopyTo(header->output);
        }
      }
      info->Result = static_cast<ULONG_PTR>(result->Result);
      return 1;
    }
    default: return 0;
  }
}

int32_t GNTUIDriver::DevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM parameter) {
  auto* header = info ? reinterpret_cast<GDevicePropertyHeader*>(info->lParamInit) : nullptr;
  if (!header) return -1;
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      if (!StartSheet(info, GUIData::kDevicePages, nullptr)) return 0;
      // Not-stored does not prevent saving here: at the set-result reason only the read-only bit
      // is tested before StoreDefaults.
      sheetRequest_->access = (header->flags & 1) ? GUIData::kReadOnly : GUIData::kNotStored;
      sheetHost_->RunSheet(sheetRequest_, 0);
      info->Result = 0;
      return 1;
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
      auto* out = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(parameter);
      if (!out) return 0;
      out->Flags = 6;
      out->pTitle = header->printerName;
      GOSFactory* factory = GetOSFactory();
      out->hInst = factory ? factory->GetModuleHandle() : nullptr;
      out->IconID = kDeviceSheetIcon;
      return 1;
    }
    case PROPSHEETUI_REASON_DESTROY: return EndDocumentSheet();
    case PROPSHEETUI_REASON_SET_RESULT: {
      auto* result = reinterpret_cast<SETRESULT_INFO*>(parameter);
      if (!result) return 0;
      // StoreDefaults is the last operand, so it runs only after an OK on a sheet that is not
      // read-only. Its success is the condition for updating the published entry.
      if (result->Result == CPSUI_OK && sheetRequest_ && (sheetRequest_->access & GUIData::kReadOnly) == 0 &&
          StoreDefaults(sheetRequest_->documentSettings)) {
        // An administrator's handle already open is left alone; the one opened here is also closed
        // here.
        if (zkui::IsUserModeDriverModel() && !adminHandle_ && OpenAdminHandle()) {
          UseAdminHandle(1);
          HANDLE printer = GetPrinterHandle();
          // The publishing record: first into 8 bytes, then into what it asks.
          std::vector<uint8_t> block(8, 0);
          DWORD needed = 0;
          // A failed first read reports the size it wants. If needed comes back as 90, the block
          // grows to 90 bytes and the read is repeated; a failure asking for 8 or less is not
          // retried.
          bool read = GetPrinterW(printer, 7, block.data(), 8, &needed) != FALSE;
          if (!read && needed > 8) {
            block.assign(needed, 0);
            read = GetPrinterW(printer, 7, block.data(), needed, &needed) != FALSE;
          }
          // The size is checked before dwAction is read, because the structure takes 8 bytes in a
          // 32-bit build but 16 in a 64-bit one. A printer that is not published is left so.
          if (read && block.size() >= sizeof(PRINTER_INFO_7W) &&
              reinterpret_cast<const PRINTER_INFO_7W*>(block.data())->dwAction != DSPRINT_UNPUBLISH) {
            PRINTER_INFO_7W update{nullptr, DSPRINT_UPDATE};
            SetPrinterW(printer, 7, reinterpret_cast<LPBYTE>(&update), 0);
          }
          UseAdminHandle(0);
          CloseAdminHandle();
        }
      }
      info->Result = static_cast<ULONG_PTR>(result->Result);
      return 1;
    }
    default: return 0;
  }
}

BOOL GNTUIDriver::PrinterProperties(HWND window, HANDLE printer) {
  GDevicePropertyHeader header;
  header.printer = printer;
  // The sheet's title names the printer, as the document sheet's does.
  const RWWString name = GetPrinterName();
  // The header keeps only a pointer to this text, so the string must live until the property-sheet
  // call returns.
  const std::u16string title(name.Data(), name.Length());
  header.printerName = title.c_str();
  DWORD result = 1;
  // A sheet that cannot run is no success, whatever the word held before.
  if (CommonPropertySheetUIW(window, &zkui::DevicePropertySheetsEntry, reinterpret_cast<LPARAM>(&header),
                             &result) < 0) {
    return FALSE;
  }
  // A sheet that ran but left 0 in the word also counts as FALSE.
  return result != 0 ? TRUE : FALSE;
}
