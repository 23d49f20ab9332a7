// Makes fees.xls, a legacy Excel workbook, with the npm package xlsx (0.18.5):
//   npm install xlsx@0.18.5 && node make-fees-xls.js
const XLSX = require('xlsx');
const wb = XLSX.utils.book_new();
const ws = XLSX.utils.aoa_to_sheet([["Quarter", "Harbour pilotage fees"], ["Q1", 1200], ["Q2", 1350]]);
XLSX.utils.book_append_sheet(wb, ws, "Fees");
XLSX.writeFile(wb, "fees.xls", {bookType: "biff8"});
