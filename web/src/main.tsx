document.getElementById('root')!.textContent = 'VANTRO'
